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
  expect_no_match(shown$messages, "network")
  expect_null(getOption("tessarok.progress"))

  stopped <- fit_with(TRUE, patience = 1, min_delta = 10)
  run <- network_of(stopped$fit)
  expect_lt(run$epochs_run, 40)
  expect_match(stopped$messages, sprintf("Stopped early at epoch %d/40, best epoch %d in",
                                         run$epochs_run, run$best_epoch),
               fixed = TRUE)
})

test_that("an ensemble's bars name their network, and one line closes the fit", {
  d <- progress_data()
  fit_with <- function(progress) {
    set.seed(8)
    messages <- capture.output(
      fit <- withCallingHandlers(
        with_every_update_drawn(
          tessarok(d$x, d$y, hidden = 4, epochs = 30, batch_size = 600, progress = progress,
                   ensemble = 3L)),
        # So few epochs leave some networks barely trained, which is not what is tested here.
        tessarok_poor_fit = function(w) invokeRestart("muffleWarning")),
      type = "message")
    list(fit = fit, messages = messages)
  }
  shown <- fit_with(TRUE)
  quiet <- fit_with(FALSE)
  expect_identical(shown$fit$members, quiet$fit$members)
  expect_identical(quiet$messages, character(0))

  bars <- grep("| epoch ", shown$messages, fixed = TRUE, value = TRUE)
  label <- sub("^\\S+ (network [0-9]/[0-9]) \\| epoch .*", "\\1", bars)
  expect_identical(unique(label), sprintf("network %d/3", 1:3))
  expect_match(bars, "\\| [0-9.]+m?s, ETA ([0-9]+s|\\?) ")
  # Each member's bar is cleared when it ends: no line says how one member ended.
  expect_no_match(shown$messages, "Finished|Stopped early")
  best <- vapply(shown$fit$members, `[[`, numeric(1), "best_epoch")
  closing <- grep("networks in", shown$messages, value = TRUE)
  expect_length(closing, 1L)
  expect_match(closing, sprintf("^. 3 networks in [0-9.]+m?s: best epochs %s; ",
                                paste(best, collapse = ", ")))
  expect_null(getOption("tessarok.progress_fit"))
})

test_that("the closing line tells how each network ended, and times read as on the bars", {
  runs <- function(best, run, validated = TRUE) {
    data.frame(best_epoch = best, epochs_run = run, epochs = 200L, validated = validated)
  }
  cases <- list(
    list(runs(c(41L, 37L, 52L), c(61L, 57L, 72L)), 53.2,
         "3 networks in 53.2s: best epochs 41, 37, 52; all stopped early"),
    list(runs(c(180L, 200L), c(200L, 200L)), 125.44,
         "2 networks in 2m 5.4s: best epochs 180, 200; all ran 200 epochs"),
    list(runs(c(41L, 190L, 52L), c(61L, 200L, 72L)), 61,
         "3 networks in 1m 1s: best epochs 41, 190, 52; networks 1 and 3 stopped early"),
    list(runs(c(190L, 41L, 199L, 52L), c(200L, 61L, 200L, 200L)), 3700,
         "4 networks in 1h 1m 40s: best epochs 190, 41, 199, 52; network 2 stopped early"),
    list(runs(c(200L, 200L, 200L), c(200L, 200L, 200L), validated = FALSE), 0.4,
         "3 networks in 400ms: all ran 200 epochs")
  )
  for (case in cases) {
    expect_identical(tessarok:::ensemble_ending_text(case[[1]], case[[2]]), case[[3]])
  }
  # The same times as the C++ test of the bars' elapsed_text().
  elapsed <- c("0ms" = 0, "1.2s" = 1.2, "59.6s" = 59.6, "2m" = 120, "1d 1h 1m 1.2s" = 90061.2)
  expect_identical(unname(vapply(elapsed, tessarok:::elapsed_text, "")), names(elapsed))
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

test_that("an interrupt in the second network stops the whole ensemble at once", {
  skip_on_os("windows")
  saved <- tempfile(fileext = ".rds")
  # The user's Ctrl-C as the second network starts training: SIGINT to itself, taken at R's
  # next check, in the native run or just before it.
  lines <- c(
    "options(cli.progress_show_after = 0)",
    "calls <- 0",
    "trace('train_native', where = asNamespace('tessarok'), print = FALSE, tracer = quote({",
    "  calls <<- calls + 1",
    "  if (calls == 2) tools::pskill(Sys.getpid(), tools::SIGINT)",
    "}))",
    "set.seed(1)",
    "x <- matrix(rnorm(2000 * 5), 2000, 5)",
    "fit <- tryCatch(tessarok(x, rowSums(x), hidden = 16, epochs = 200, validation = 0,",
    "                         progress = TRUE, ensemble = 3),",
    "                interrupt = function(e) 'interrupted')",
    sprintf("saveRDS(list(fit = fit, calls = calls, option = getOption('tessarok.progress_fit')), '%s')",
            saved)
  )
  output <- run_in_child(lines)
  expect_true(file.exists(saved), info = paste(output, collapse = "\n"))
  result <- readRDS(saved)
  expect_identical(result$fit, "interrupted")
  expect_identical(result$calls, 2)
  expect_null(result$option)
  expect_false(any(grepl("networks in|network 3/3", output)), info = paste(output, collapse = "\n"))
})
