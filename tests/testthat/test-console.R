# How a fit behaves at the console: a progress bar when asked for, and Ctrl-C that stops it.

# cli draws a bar only when its timer says an update is due; with ticks forced, every update is
# drawn (each on its own line, as the test console is not dynamic).
with_every_update_drawn <- function(expr) {
  skip_if_not(exists("cli_with_ticks", asNamespace("cli")), "cli cannot force its timer")
  asNamespace("cli")$cli_with_ticks(expr)
}

progress_data <- function() {
  set.seed(4)
  x <- matrix(rnorm(600 * 3), 600, 3)
  list(x = x, y = drop(x %*% c(1, -1, 0.5)) + rnorm(600, sd = 0.3))
}

test_that("the progress bar shows epochs and losses, says how the fit ended, and changes nothing", {
  d <- progress_data()
  fit_with <- function(progress, ...) {
    set.seed(8)
    messages <- capture.output(
      fit <- with_every_update_drawn(
        tessarok(d$x, d$y, hidden = 4, epochs = 40, batch_size = 600, progress = progress,
                 ensemble = 1L, ...)),
      type = "message")
    list(fit = fit, messages = paste(messages, collapse = "\n"))
  }
  shown <- fit_with(TRUE)
  quiet <- fit_with(FALSE)
  expect_identical(network_of(shown$fit)$network, network_of(quiet$fit)$network)
  expect_identical(quiet$messages, "")
  expect_match(shown$messages, "epoch 0/40 | first epoch running", fixed = TRUE)
  expect_match(shown$messages, "epoch 1/40 | train [0-9.e-]+ valid [0-9.e-]+ |")
  ended <- if (network_of(shown$fit)$epochs_run < 40) {
    sprintf("Stopped early at epoch %d/40, best epoch %d in", network_of(shown$fit)$epochs_run,
            network_of(shown$fit)$best_epoch)
  } else {
    sprintf("Finished 40/40 epochs, best epoch %d in", network_of(shown$fit)$best_epoch)
  }
  expect_match(shown$messages, ended, fixed = TRUE)
  expect_null(getOption("tessarok.progress"))

  stopped <- fit_with(TRUE, patience = 1, min_delta = 10)
  run <- network_of(stopped$fit)
  expect_lt(run$epochs_run, 40)
  expect_match(stopped$messages, sprintf("Stopped early at epoch %d/40, best epoch %d in",
                                         run$epochs_run, run$best_epoch),
               fixed = TRUE)
})

test_that("verbose loss lines replace the bar, in their own format", {
  d <- progress_data()
  set.seed(8)
  messages <- capture.output(
    lines <- capture.output(fit <- with_every_update_drawn(
      tessarok(d$x, d$y, hidden = 4, epochs = 12, batch_size = 600, verbose = TRUE,
               progress = TRUE, ensemble = 1L))),
    type = "message")
  expect_identical(messages, character(0))
  expect_match(lines, "^epoch (0|10) train [0-9.e-]+ valid [0-9.e-]+$")
  expect_length(lines, 2L)
})

test_that("an interrupt stops a long fit, and the next fit reproduces a fresh session's", {
  skip_on_os("windows")
  skip_if_not_installed("processx")
  started <- tempfile()
  saved <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  next_fit <- c("set.seed(2)", "x <- matrix(rnorm(300 * 4), 300, 4)",
                "fit <- tessarok::tessarok(x, x[, 1] - x[, 2], hidden = 8, epochs = 5)")
  writeLines(c(
    sprintf(".libPaths(c('%s', .libPaths()))", dirname(find.package("tessarok"))),
    "set.seed(1)",
    "x <- matrix(rnorm(50000 * 20), 50000, 20)",
    sprintf("writeLines('started', '%s')", started),
    "long <- tryCatch(tessarok::tessarok(x, rowSums(x), hidden = c(64, 64), epochs = 1000,",
    "                                    progress = FALSE),",
    "                 interrupt = function(e) 'interrupted')",
    next_fit,
    sprintf("saveRDS(list(long = long, fit = fit), '%s')", saved)
  ), script)
  child <- processx::process$new(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                 stdout = "|", stderr = "2>&1")
  on.exit(child$kill(), add = TRUE)
  for (i in 1:600) if (!file.exists(started)) Sys.sleep(0.1)
  Sys.sleep(1.5)  # well inside the fit, which would take minutes
  child$interrupt()
  child$wait(60000)
  expect_false(child$is_alive())
  expect_true(file.exists(saved), info = child$read_all_output())
  result <- readRDS(saved)
  expect_identical(result$long, "interrupted")
  eval(parse(text = next_fit))
  expect_identical(network_of(result$fit)$network, network_of(fit)$network)
})
