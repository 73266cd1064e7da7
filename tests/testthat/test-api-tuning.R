# Tuning the parsnip engine with tune: every mode over resamples, with the tuned values reaching
# the fits, and the same results whether the fits run here or in parallel workers.

skip_without_tuning <- function() {
  # parsnip takes the censoring weights of the survival metrics from censored and prodlim.
  for (package in c("parsnip", "dials", "rsample", "workflows", "yardstick", "censored")) {
    skip_if_not_installed(package)
  }
  skip_if_not_installed("prodlim", "2022.10.13")
  # From 2.0 on, tune gives every fit the same random stream in sequence and in parallel.
  skip_if_not_installed("tune", "2.0.0")
}

# One small tuning problem per mode: a workflow with one tuned argument, two grid values, the
# metrics of the mode and how many rows of metrics each grid value gets.
tuning_cases <- function() {
  tuning_model <- function(mode, ...) {
    # A learning rate above the default lets 10 epochs train these tiny data sets. One network
    # per fit: a member of an ensemble that trained poorly here would warn, and tune would keep
    # the warning as a note.
    model <- parsnip::mlp(hidden_units = 4, epochs = 10, learn_rate = 0.01)
    parsnip::set_mode(parsnip::set_engine(model, "tessarok", validation = 0, ensemble = 1L, ...),
                      mode)
  }
  survival_data <- pbc_complete()
  survival_data$outcome <- survival::Surv(survival_data$time, survival_data$dead)
  survival_data <- survival_data[c("outcome", "age", "bili", "albumin", "edema")]
  list(
    regression = list(
      flow = workflows::workflow(mpg ~ ., parsnip::set_args(tuning_model("regression"),
                                                            hidden_units = tune::tune())),
      data = mtcars, grid = data.frame(hidden_units = c(2L, 8L)),
      metrics = yardstick::metric_set(yardstick::rmse), metric_rows = 1L
    ),
    classification = list(
      flow = workflows::workflow(Species ~ .,
                                 tuning_model("classification", lr_schedule = tune::tune())),
      data = iris, grid = data.frame(lr_schedule = c("constant", "cosine")),
      metrics = yardstick::metric_set(yardstick::mn_log_loss), metric_rows = 1L
    ),
    `censored regression` = list(
      flow = workflows::workflow(outcome ~ .,
                                 tuning_model("censored regression", ema_decay = tune::tune())),
      data = survival_data, grid = data.frame(ema_decay = c(0, 0.9)),
      metrics = yardstick::metric_set(yardstick::concordance_survival, yardstick::brier_survival,
                                      yardstick::roc_auc_survival),
      # Concordance once, the other two at each evaluation time.
      eval_time = c(1000, 2000), metric_rows = 5L
    )
  )
}

# Besides each fit, the process it ran in and the BLAS thread setting there.
extract_fit_and_process <- function(x) {
  list(fit = tune::extract_fit_engine(x), process = Sys.getpid(),
       blas_threads = Sys.getenv("OPENBLAS_NUM_THREADS"))
}

run_tuning <- function(case) {
  set.seed(11)
  folds <- rsample::vfold_cv(case$data, v = 2)
  tune::tune_grid(case$flow, folds, grid = case$grid, metrics = case$metrics,
                  eval_time = case$eval_time,
                  control = tune::control_grid(extract = extract_fit_and_process))
}

extracted <- function(result, element) {
  lapply(tune::collect_extracts(result)$.extracts, `[[`, element)
}

test_that("tune_grid() tunes every mode over resamples and each grid value reaches its fits", {
  skip_without_tuning()
  cases <- tuning_cases()
  for (mode in names(cases)) {
    result <- run_tuning(cases[[mode]])
    notes <- tune::collect_notes(result)
    expect_identical(nrow(notes), 0L, info = paste(mode, paste(notes$note, collapse = "; ")))
    metrics <- tune::collect_metrics(result)
    expect_setequal(unique(metrics$.metric), names(attr(cases[[mode]]$metrics, "metrics")))
    expect_true(all(is.finite(metrics$mean)), info = mode)
    expect_identical(as.vector(table(metrics$.config)), rep(cases[[mode]]$metric_rows, 2L),
                     info = mode)
    # Each grid value gave networks of its own: the two configurations score differently.
    by_config <- split(metrics$mean, metrics$.config)
    expect_false(identical(by_config[[1]], by_config[[2]]), info = mode)
    expect_true(all(vapply(extracted(result, "fit"), inherits, logical(1), "tessarok")),
                info = mode)
  }
})

# Parallel backends tune can use: the package each needs, and a function that starts two workers
# and stops them when the calling frame ends. mirai's workers connect in the background: it
# waits for both.
parallel_backends <- list(
  future = list(package = "future", version = "1.33.0", start = function(envir = parent.frame()) {
    future::plan(future::multisession, workers = 2)
    withr::defer(future::plan(future::sequential), envir = envir)
  }),
  mirai = list(package = "mirai", version = "2.4.0", start = function(envir = parent.frame()) {
    mirai::daemons(2)
    withr::defer(mirai::daemons(0), envir = envir)
    waited <- 0
    while (mirai::status()$connections < 2 && waited < 60) {
      Sys.sleep(0.2)
      waited <- waited + 0.2
    }
  })
)

test_that("tuning in parallel workers gives exactly the results of tuning in sequence", {
  skip_without_tuning()
  cases <- tuning_cases()
  sequential <- lapply(cases, run_tuning)
  # Workers are new R processes, and OpenBLAS reads its thread count when a process starts: one
  # thread each keeps two workers from oversubscribing two cores, and matches the tests'
  # setting here, since OpenBLAS results differ in the last bits between thread counts.
  withr::local_envvar(OPENBLAS_NUM_THREADS = "1")
  installed <- Filter(function(b) {
    nzchar(system.file(package = b$package)) && utils::packageVersion(b$package) >= b$version
  }, parallel_backends)
  if (length(installed) == 0L) skip("neither future nor mirai is installed")
  for (backend in names(installed)) {
    local({
      installed[[backend]]$start()
      for (mode in names(cases)) {
        parallel <- run_tuning(cases[[mode]])
        info <- paste(backend, mode)
        expect_false(any(unlist(extracted(parallel, "process")) == Sys.getpid()), info = info)
        expect_true(all(extracted(parallel, "blas_threads") == "1"), info = info)
        expect_identical(tune::collect_metrics(parallel, summarize = FALSE),
                         tune::collect_metrics(sequential[[mode]], summarize = FALSE),
                         info = info)
        # The fits travelled back from the workers as plain data and predict here as the fits
        # made here do.
        rows <- cases[[mode]]$data
        expect_identical(lapply(extracted(parallel, "fit"), predict, rows),
                         lapply(extracted(sequential[[mode]], "fit"), predict, rows), info = info)
      }
    })
  }
})
