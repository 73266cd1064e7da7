# Settings of the default fit compared on large data: 10 000 to 20 000 rows of real and simulated
# data of every family, wide data among them, over a few random splits (85% training, at most
# 18 000 rows; the rest to test). For each data set and setting: the mean test figure (RMSE,
# log-loss, Poisson deviance or concordance), its change against the first setting, and the mean
# seconds of a fit on one core (splits run side by side, so the seconds are indicative). Prints
# one table; asserts nothing.
#
# Environment: BENCH_SETTINGS (an R expression of a named list of settings, each a list of
# tessarok arguments; default: the default fit against batches of 32), BENCH_ONLY
# (comma-separated data set names), BENCH_SPLITS (default 3), BENCH_CORES (fits at once,
# default 6).
#
# Run with this tree's tessarok and the data packages of `make bench-real-lib` (`make
# bench-large` does both), and one BLAS thread set before R starts, which OpenBLAS reads only
# then; fits side by side on more threads would crowd each other's cores:
#   OPENBLAS_NUM_THREADS=1 R_LIBS=build/bench-lib Rscript bench/large_data.R

if (Sys.getenv("OPENBLAS_NUM_THREADS") != "1") {
  stop("set OPENBLAS_NUM_THREADS=1 before starting R (as `make bench-large` does)", call. = FALSE)
}
suppressPackageStartupMessages(library(tessarok))
args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
# For env_list().
source(file.path(here, "real_data_sets.R"))
settings <- eval(parse(text = Sys.getenv(
  "BENCH_SETTINGS", "list(default = list(), batch_32 = list(batch_size = 32L))"
)))
n_splits <- as.integer(Sys.getenv("BENCH_SPLITS", "3"))
n_cores <- as.integer(Sys.getenv("BENCH_CORES", "6"))

# Simulated data: a signal of sines, products, thresholds and linear terms in some predictors.
simulated <- function(seed, n, p, response) {
  set.seed(seed)
  x <- matrix(rnorm(n * p), n)
  eta <- sin(2 * x[, 1]) + x[, 2] * x[, 3] + 0.5 * rowSums(x[, 4:6]) - abs(x[, 7])
  data.frame(response(eta, x), x)
}
large_sets <- list(
  letters = function() {
    utils::data(LetterRecognition, package = "mlbench", envir = environment())
    list(d = LetterRecognition, f = lettr ~ .)
  },
  shuttle = function() {
    utils::data(Shuttle, package = "mlbench", envir = environment())
    set.seed(99)
    list(d = Shuttle[sample(nrow(Shuttle), 20000), ], f = Class ~ .)
  },
  diamonds = function() {
    d <- as.data.frame(ggplot2::diamonds)
    d$price <- log(d$price)
    set.seed(99)
    list(d = d[sample(nrow(d), 20000), ], f = price ~ .)
  },
  hotel_rates = function() {
    list(d = as.data.frame(modeldata::hotel_rates), f = avg_price_per_room ~ .)
  },
  check_times = function() {
    d <- as.data.frame(modeldata::check_times)
    d$package <- NULL
    d$check_time <- log(d$check_time)
    list(d = d, f = check_time ~ .)
  },
  lending_club = function() list(d = as.data.frame(modeldata::lending_club), f = Class ~ .),
  sim_gaussian = function() {
    list(d = simulated(5, 20000, 20, function(eta, x) list(y = eta + rnorm(length(eta), sd = 0.5))),
         f = y ~ .)
  },
  sim_binomial = function() {
    list(d = simulated(7, 20000, 15, function(eta, x) {
      list(y = factor(stats::rbinom(length(eta), 1, stats::plogis(eta))))
    }), f = y ~ .)
  },
  sim_multinomial = function() {
    list(d = simulated(6, 20000, 12, function(eta, x) {
      scores <- cbind(eta, x[, 8] * x[, 9], x[, 10]^2 - 1, x[, 11] + x[, 12], 0)
      list(y = factor(max.col(scores + matrix(rnorm(length(scores), sd = 0.7), nrow(scores)))))
    }), f = y ~ .)
  },
  sim_cox = function() {
    list(d = simulated(8, 20000, 10, function(eta, x) {
      event <- stats::rexp(length(eta), exp(eta))
      censor <- stats::rexp(length(eta), 0.5 * stats::median(exp(eta)))
      list(time = pmin(event, censor), status = as.integer(event <= censor))
    }), f = survival::Surv(time, status) ~ .)
  },
  # 14 000 rows of 100 numeric columns (500 inputs with their bins), 12 000 of 200 (1 000).
  wide_gaussian = function() {
    list(d = simulated(9, 14000, 100, function(eta, x) {
      list(y = eta + 0.3 * rowSums(x[, 8:20]) + rnorm(length(eta), sd = 0.5))
    }), f = y ~ .)
  },
  wide_binomial = function() {
    list(d = simulated(10, 12000, 200, function(eta, x) {
      list(y = factor(stats::rbinom(length(eta), 1, stats::plogis(eta + 0.3 * rowSums(x[, 8:20])))))
    }), f = y ~ .)
  }
)
only <- env_list("BENCH_ONLY")
if (length(only)) large_sets <- large_sets[intersect(names(large_sets), only)]

test_figure <- function(fit, test, formula) {
  response <- all.vars(formula)[1]
  if (response == "time") {
    lp <- predict(fit, test, type = "link")
    return(survival::concordance(survival::Surv(test$time, test$status) ~ lp,
                                 reverse = TRUE)$concordance)
  }
  y <- test[[response]]
  if (is.factor(y)) {
    p <- as.matrix(predict(fit, test, type = "prob"))
    return(-mean(log(pmax(p[cbind(seq_along(y), match(as.character(y), levels(y)))], 1e-15))))
  }
  sqrt(mean((predict(fit, test) - y)^2))
}

run_one <- function(job) {
  set <- large_sets[[job$set]]()
  set.seed(job$split)
  rows <- sample(nrow(set$d))
  n_train <- min(18000, round(0.85 * nrow(set$d)))
  train <- set$d[rows[seq_len(n_train)], ]
  test <- set$d[rows[-seq_len(n_train)], ]
  set.seed(job$split)
  start <- proc.time()[["elapsed"]]
  fit <- suppressWarnings(do.call(tessarok, c(list(set$f, data = train, progress = FALSE),
                                              settings[[job$setting]])))
  data.frame(set = job$set, setting = job$setting, split = job$split,
             seconds = proc.time()[["elapsed"]] - start, figure = test_figure(fit, test, set$f),
             networks = length(fit$members), batch = fit$settings$batch_size)
}

jobs <- expand.grid(set = names(large_sets), setting = names(settings), split = seq_len(n_splits),
                    stringsAsFactors = FALSE)
results <- do.call(rbind, parallel::mclapply(split(jobs, seq_len(nrow(jobs))), run_one,
                                             mc.cores = n_cores, mc.preschedule = FALSE))
table <- aggregate(cbind(figure, seconds) ~ set + setting + networks + batch, results, mean)
first <- table[table$setting == names(settings)[1], c("set", "figure")]
table$change <- sprintf("%+.1f%%", 100 * (table$figure / first$figure[match(table$set, first$set)] - 1))
table <- table[order(match(table$set, names(large_sets)), match(table$setting, names(settings))), ]
table$figure <- signif(table$figure, 4)
table$seconds <- round(table$seconds, 1)
cat(sprintf("%d split(s); figure: RMSE, log-loss or concordance (higher is better)\n\n", n_splits))
print(table, row.names = FALSE)
