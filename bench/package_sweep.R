# The default fit on every data frame of many data packages, against the family's linear model
# and the random forest: data nobody tuned for, by the hundred. Each data frame of 30 to 20 000
# rows gives up to three responses: its first numeric column of more than five values
# (gaussian), its last factor or character column of 2 to 15 levels (binomial or multinomial)
# and its first column of whole numbers of more than five values (poisson); every other column
# is a predictor (dates as numbers, rows with a missing value dropped, rare factor levels merged
# as in the other accuracy benchmarks). Each is scored on random 75/25 splits. Prints, by family,
# how often the default is ahead of and behind the linear model by more than 2% and behind the
# forest by more than 5%, then the sets behind the linear model. Asserts nothing.
#
# Responses that the linear model predicts to within a third of the forest's error are set
# apart: they are (nearly) exact functions of the other columns (a total and its parts, a
# proportion and its complement), where every error is tiny and ratios of them say little.
#
# Environment: BENCH_SPLITS (splits per set, default 3), BENCH_CORES (fits at once, default 4),
# BENCH_ONLY (one family), BENCH_MAX_ROWS (sets of at most this many rows), BENCH_RESULTS (an
# .rds file for the figures of every split).
#
# Run with this tree's tessarok, the forest and the data packages installed (`make bench-sweep`
# does all of it), on one BLAS thread:
#   OPENBLAS_NUM_THREADS=1 R_LIBS=build/bench-lib Rscript bench/package_sweep.R

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
for (file in c("real_data_sets.R", "real_data_metrics.R", "real_data_contenders.R")) {
  source(file.path(here, file))
}
suppressPackageStartupMessages(library(tessarok))

sweep_packages <- c("datasets", "MASS", "survival", "boot", "rpart", "lattice", "nlme",
                    "mlbench", "modeldata", "carData", "ISLR", "HSAUR3", "openintro", "faraway")
n_splits <- as.integer(Sys.getenv("BENCH_SPLITS", "3"))
n_cores <- as.integer(Sys.getenv("BENCH_CORES", "4"))
only_family <- Sys.getenv("BENCH_ONLY")
max_rows <- as.numeric(Sys.getenv("BENCH_MAX_ROWS", "20000"))

package_data <- function(package, item) {
  env <- new.env()
  suppressWarnings(utils::data(list = item, package = package, envir = env))
  if (!exists(item, env, inherits = FALSE)) return(NULL)
  d <- get(item, env)
  if (is.data.frame(d)) as.data.frame(d)
}

# The responses of one data frame: list(column, family), family NULL for the one its type gives.
sweep_responses <- function(d) {
  counted <- function(v) length(unique(v)) > 5L
  numeric <- names(d)[vapply(d, function(v) is.numeric(v) && counted(v), logical(1))]
  factors <- names(d)[vapply(d, function(v) {
    (is.factor(v) || is.character(v)) && length(unique(v)) %in% 2:15
  }, logical(1))]
  counts <- names(d)[vapply(d, function(v) {
    v <- v[!is.na(v)]
    is.numeric(v) && counted(v) && all(v >= 0 & v == round(v)) && max(v) < 1e5
  }, logical(1))]
  c(if (length(numeric)) list(list(column = numeric[[1L]], family = NULL)),
    if (length(factors)) list(list(column = factors[[length(factors)]], family = NULL)),
    if (length(counts)) list(list(column = counts[[1L]], family = "poisson")))
}

# One data set of the sweep in the form of the other accuracy benchmarks, or NULL.
sweep_set <- function(case) {
  d <- package_data(case$package, case$item)
  names(d) <- make.names(names(d), unique = TRUE)
  response <- make.names(case$column)
  for (col in names(d)) {
    v <- d[[col]]
    if (is.character(v)) d[[col]] <- factor(v)
    if (inherits(v, c("Date", "POSIXt", "difftime"))) d[[col]] <- as.numeric(v)
  }
  d <- d[vapply(d, function(v) is.numeric(v) || is.factor(v) || is.logical(v), logical(1))]
  if (!response %in% names(d)) return(NULL)
  d <- stats::na.omit(d)
  # The response is `y`, as the contenders expect; a predictor of that name gives way.
  names(d)[names(d) == "y" & names(d) != response] <- "y.predictor"
  names(d)[names(d) == response] <- "y"
  # An ordered response is a factor of classes; ordered predictors become their codes below.
  if (is.factor(d$y)) d$y <- droplevels(factor(d$y, ordered = FALSE))
  family <- case$family %||%
    if (!is.factor(d$y)) "gaussian" else if (nlevels(d$y) == 2L) "binomial" else "multinomial"
  if (nrow(d) < 30L || ncol(d) < 2L) return(NULL)
  # A column can be the gaussian and the Poisson response both: the name says which.
  name <- paste0(paste(case$package, case$item, case$column, sep = ":"),
                 if (family == "poisson") " (counts)")
  set <- data_set(name, family, unorder(d), "", min_level = 8)
  if (family %in% c("binomial", "multinomial") && any(table(set$data$y) < 4L)) return(NULL)
  set
}

sweep_cases <- function() {
  packages <- Filter(function(p) requireNamespace(p, quietly = TRUE), sweep_packages)
  missing <- setdiff(sweep_packages, packages)
  if (length(missing)) message("packages not installed, skipped: ", toString(missing))
  cases <- list()
  for (package in packages) {
    items <- unique(sub(" .*", "", utils::data(package = package)$results[, "Item"]))
    for (item in items) {
      d <- tryCatch(package_data(package, item), error = function(e) NULL)
      if (is.null(d) || nrow(d) < 30L || nrow(d) > max_rows || ncol(d) < 2L) next
      for (response in sweep_responses(d)) {
        cases[[length(cases) + 1L]] <- c(list(package = package, item = item), response)
      }
    }
  }
  cases
}

# A split's test rows keep only the factor levels its training rows have, for the linear model.
seen_levels_only <- function(s) {
  for (col in setdiff(names(s$train), "y")) {
    if (!is.factor(s$train[[col]])) next
    s$train[[col]] <- droplevels(s$train[[col]])
    s$test <- s$test[s$test[[col]] %in% levels(s$train[[col]]), , drop = FALSE]
    s$test[[col]] <- factor(s$test[[col]], levels(s$train[[col]]))
  }
  single <- vapply(s$train, function(v) is.factor(v) && nlevels(v) < 2L, logical(1))
  single[["y"]] <- FALSE
  s$train[single] <- NULL
  s$test[single] <- NULL
  s
}

run_split <- function(case, split) {
  set <- sweep_set(case)
  if (is.null(set) || (nzchar(only_family) && set$family != only_family)) return(NULL)
  s <- seen_levels_only(split_set(set, seed = 1000 + split))
  if (nrow(s$test) < 5L) return(NULL)
  score <- function(fitter) {
    set.seed(split)
    setTimeLimit(elapsed = 150, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    prediction <- tryCatch(suppressWarnings(fitter(set, s$train, s$test, s$times)),
                           error = function(e) NULL)
    if (is.null(prediction)) return(NA_real_)
    if (is.list(prediction) && !is.null(prediction$fit)) prediction <- prediction$prediction
    tryCatch(score_prediction(set$family, s$test, prediction, s$times)[[1]],
             error = function(e) NA_real_)
  }
  data.frame(name = set$name, family = set$family, rows = nrow(set$data), split = split,
             linear = score(fit_linear), ranger = score(fit_ranger),
             default = score(fit_tessarok))
}

cases <- sweep_cases()
jobs <- expand.grid(case = seq_along(cases), split = seq_len(n_splits))
message(length(cases), " responses, ", nrow(jobs), " fits of each contender")
figures <- do.call(rbind, parallel::mclapply(seq_len(nrow(jobs)), function(j) {
  tryCatch(run_split(cases[[jobs$case[j]]], jobs$split[j]), error = function(e) NULL)
}, mc.cores = n_cores, mc.preschedule = FALSE))
results_file <- Sys.getenv("BENCH_RESULTS")
if (nzchar(results_file)) saveRDS(figures, results_file)

# Mean log ratios of the errors over the splits where both ran, by set.
log_ratio <- function(a, b) {
  ok <- is.finite(a) & is.finite(b) & a > 0 & b > 0
  if (any(ok)) mean(log(a[ok] / b[ok])) else NA_real_
}
by_set <- do.call(rbind, lapply(split(figures, figures$name), function(d) {
  data.frame(name = d$name[1], family = d$family[1], rows = d$rows[1],
             linear = mean(d$linear), ranger = mean(d$ranger), default = mean(d$default),
             vs_linear = log_ratio(d$default, d$linear),
             vs_forest = log_ratio(d$default, d$ranger),
             linear_vs_forest = log_ratio(d$linear, d$ranger),
             failed = sum(is.na(d$default)))
}))
exact <- !is.na(by_set$linear_vs_forest) & by_set$linear_vs_forest < -log(3)
scored <- by_set[!exact & is.finite(by_set$vs_linear), ]
cat(sprintf("%d sets, %d splits each; %d with a default fit that failed on some split; %d (nearly) exact functions of their columns set apart\n\n",
            nrow(by_set), n_splits, sum(by_set$failed > 0), sum(exact)))
summary_of <- function(a) {
  data.frame(family = a$family[1], sets = nrow(a),
             ahead_of_linear = sum(a$vs_linear < -log(1.02)),
             behind_linear = sum(a$vs_linear > log(1.02)),
             behind_forest = sum(a$vs_forest > log(1.05), na.rm = TRUE),
             behind_both = sum(pmin(a$vs_forest, a$vs_linear, na.rm = TRUE) > log(1.05)),
             median_vs_linear = sprintf("%+.1f%%", 100 * (exp(stats::median(a$vs_linear)) - 1)),
             median_vs_forest = sprintf("%+.1f%%",
                                        100 * (exp(stats::median(a$vs_forest, na.rm = TRUE)) - 1)))
}
options(width = 200)
cat("By family (ahead/behind: by more than 2% of the linear model's error, 5% of the forest's):\n")
print(do.call(rbind, lapply(split(scored, scored$family), summary_of)), row.names = FALSE)
behind <- scored[scored$vs_linear > log(1.02), ]
behind <- behind[order(-behind$vs_linear), ]
percent <- function(v) sprintf("%+.1f%%", 100 * (exp(v) - 1))
cat("\nSets behind the linear model by more than 2%:\n")
print(data.frame(name = behind$name, family = behind$family, rows = behind$rows,
                 linear = signif(behind$linear, 4), ranger = signif(behind$ranger, 4),
                 default = signif(behind$default, 4), vs_linear = percent(behind$vs_linear),
                 vs_forest = percent(behind$vs_forest)), row.names = FALSE)
