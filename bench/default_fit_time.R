# How long a default fit of the largest data that still gets an ensemble takes: 20 000 rows (two
# networks; BENCH_ROWS=15000 times the largest that gets three) of 20 numeric predictors, one fit
# per family, on one core (run with OPENBLAS_NUM_THREADS=1, as `make bench-time` does). For each
# family: elapsed and CPU seconds of the default fit, of the same fit without the linear blend
# (the difference is the linear fits' time), and each network's best epoch and epochs run, which
# is what the time follows. Asserts nothing.
#
# Environment: BENCH_ROWS (default 20000), BENCH_ONLY (comma-separated families),
# BENCH_DEFAULT_SETTINGS (an R list of tessarok arguments added to every fit, to time candidate
# defaults: 'list(patience = 10)').
# Run with this tree's tessarok installed:  Rscript bench/default_fit_time.R

suppressPackageStartupMessages(library(tessarok))
options(width = 150)
n <- as.integer(Sys.getenv("BENCH_ROWS", "20000"))
only <- Sys.getenv("BENCH_ONLY")
families <- c("gaussian", "binomial", "multinomial", "poisson", "cox")
if (nzchar(only)) families <- intersect(families, trimws(strsplit(only, ",")[[1]]))
candidate <- eval(parse(text = Sys.getenv("BENCH_DEFAULT_SETTINGS", "list()")))

# Twenty standard normal predictors; the signal is linear in five, with a sine, an interaction
# and a threshold that a network must learn beyond the linear model.
simulated_data <- function(family, n) {
  set.seed(20261217)
  d <- as.data.frame(matrix(rnorm(n * 20), n, 20, dimnames = list(NULL, paste0("x", 1:20))))
  eta <- 0.6 * d$x1 - 0.4 * d$x2 + 0.3 * d$x3 + sin(2 * d$x4) + 0.5 * d$x5 * d$x6 +
    0.8 * (d$x7 > 0.5)
  switch(family,
    gaussian = d$y <- eta + rnorm(n),
    binomial = d$y <- factor(rbinom(n, 1, plogis(eta))),
    multinomial = {
      z <- eta + rlogis(n)
      d$y <- cut(z, stats::quantile(z, 0:5 / 5), include.lowest = TRUE, labels = letters[1:5])
    },
    poisson = d$y <- rpois(n, exp(eta / 2)),
    cox = {
      time <- rexp(n, exp(eta))
      censoring <- rexp(n, 0.3)
      d$y <- survival::Surv(pmin(time, censoring), as.numeric(time <= censoring))
    })
  d
}

timed_fit <- function(d, family, ...) {
  set.seed(1)
  times <- system.time(fit <- suppressWarnings(do.call(
    tessarok, c(list(y ~ ., data = d, family = family, progress = FALSE), candidate, list(...))
  )))
  list(fit = fit, elapsed = times[["elapsed"]],
       cpu = times[["user.self"]] + times[["sys.self"]])
}

rows <- lapply(families, function(family) {
  d <- simulated_data(family, n)
  blended <- timed_fit(d, family)
  alone <- timed_fit(d, family, linear_blend = FALSE)
  members <- blended$fit$members
  data.frame(family = family, rows = n, networks = length(members),
             seconds = round(blended$elapsed, 1), cpu_seconds = round(blended$cpu, 1),
             seconds_without_blend = round(alone$elapsed, 1),
             best_epochs = paste(vapply(members, `[[`, 0, "best_epoch"), collapse = "/"),
             epochs_run = paste(vapply(members, `[[`, 0, "epochs_run"), collapse = "/"))
})
print(do.call(rbind, rows), row.names = FALSE)
cat("\nBLAS threads:", Sys.getenv("OPENBLAS_NUM_THREADS", "(not set)"), "\n")
