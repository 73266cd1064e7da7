# Stability across seeds of a rare-event Poisson fit: claim counts of about 68 000 car policies
# (insuranceData::dataCar, about 7% with a claim) with the log exposure as offset, the data set
# car_claims of bench/real_data.R. For each stopping rule, tessarok is fitted under several seeds
# to one seeded split (75% training, 25% test) and the table gives, across the seeds, the
# held-out Poisson deviance and the predicted total of claims over the observed total, on the
# test rows and on the training rows, each as mean, sd and range: before (balance = FALSE) and
# after (balance = TRUE) the output bias is shifted to balance the training rows. Asserts nothing.
#
# A fit is made once, without the shift, and its balanced predictions are derived from it: the
# shift adds log(observed / predicted) to a network's log mean, i.e. multiplies every mean of
# that network by observed / predicted on the rows of the fit, which is what balance = TRUE does
# (check_derivation() compares the two once, on a sample).
#
# Environment: BENCH_SEEDS (default 3), BENCH_MAX_ROWS (subsample the policies first),
# BENCH_ONLY (comma-separated rule names), BENCH_RESULTS (an .rds file for the raw figures).
# Run through `make bench-rare`, which installs insuranceData into the benchmark library.

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
source(file.path(here, "real_data_sets.R"))
source(file.path(here, "real_data_metrics.R"))

if (!need("insuranceData")) stop("bench/rare_events.R needs insuranceData: run `make bench-rare`.")
suppressPackageStartupMessages(library(tessarok))

n_seeds <- as.integer(Sys.getenv("BENCH_SEEDS", "3"))
max_rows <- as.numeric(Sys.getenv("BENCH_MAX_ROWS", "Inf"))
only <- Sys.getenv("BENCH_ONLY")

# The stopping rules compared, as tessarok() arguments added to the default fit.
rules <- list(
  default = list(),
  # Validation share chosen by events rather than rows: about 1000 claims where 0.1 holds 370.
  validation_by_events = list(validation = "events"),
  # A fixed budget of epochs, returning the best epoch's parameters (no early stop).
  fixed_budget = list(epochs = 30L, patience = 30L),
  three_networks = list(ensemble = 3L)
)
if (nzchar(only)) rules <- rules[trimws(strsplit(only, ",")[[1]])]

# The share of rows whose expected claims reach `events` (at least the default 0.1, at most 0.3).
share_for_events <- function(y, events = 1000) min(0.3, max(0.1, events / sum(y)))

car_claims <- function() {
  set <- Filter(function(s) s$name == "car_claims", real_data_sets())[[1]]
  d <- set$data
  d$log_exposure <- log(d$exposure)
  d$exposure <- NULL
  set.seed(20261215)
  if (nrow(d) > max_rows) d <- d[sort(sample.int(nrow(d), max_rows)), ]
  test <- sort(sample.int(nrow(d), floor(0.25 * nrow(d))))
  list(train = d[-test, ], test = d[test, ])
}

# Each network's predictions times its factor observed / predicted on the training rows, averaged.
balanced_prediction <- function(fit, rows) {
  members <- ensemble_members(fit)
  scaled <- lapply(members, function(member) {
    factor <- sum(fit$response) / sum(fitted(member))
    factor * predict(member, rows)
  })
  Reduce(`+`, scaled) / length(scaled)
}

run_rule <- function(name, settings, split) {
  if (identical(settings$validation, "events")) {
    settings$validation <- share_for_events(split$train$y)
  }
  runs <- lapply(seq_len(n_seeds), function(seed) {
    set.seed(seed)
    start <- proc.time()[["elapsed"]]
    fit <- suppressWarnings(do.call(tessarok, c(list(y ~ ., data = split$train,
                                                     family = "poisson", offset = "log_exposure",
                                                     balance = FALSE, progress = FALSE),
                                                settings)))
    seconds <- proc.time()[["elapsed"]] - start
    before <- predict(fit, split$test)
    after <- balanced_prediction(fit, split$test)
    train_after <- balanced_prediction(fit, split$train)
    data.frame(rule = name, seed = seed, seconds = seconds,
               best_epochs = paste(vapply(fit$members, `[[`, 0, "best_epoch"), collapse = "/"),
               deviance_before = poisson_deviance(split$test$y, before),
               deviance_after = poisson_deviance(split$test$y, after),
               test_total_before = sum(before) / sum(split$test$y),
               test_total_after = sum(after) / sum(split$test$y),
               train_total_before = sum(fitted(fit)) / sum(split$train$y),
               train_total_after = sum(train_after) / sum(split$train$y))
  })
  runs <- do.call(rbind, runs)
  message(name, ": ", paste(capture.output(print(runs[, -1], digits = 4, row.names = FALSE)),
                            collapse = "\n"))
  runs
}

# The derivation of balanced predictions above against the fit's own balancing, once.
check_derivation <- function(split) {
  rows <- split$train[seq_len(min(2000, nrow(split$train))), ]
  fit_of <- function(balance) {
    set.seed(1)
    suppressWarnings(tessarok(y ~ ., data = rows, family = "poisson",
                              offset = "log_exposure", epochs = 3L, ensemble = 2L,
                              balance = balance, progress = FALSE))
  }
  gap <- max(abs(balanced_prediction(fit_of(FALSE), rows) / predict(fit_of(TRUE), rows) - 1))
  message(sprintf("derived against fitted balance: largest relative gap %.1e", gap))
}

spread <- function(v) sprintf("%.4g (sd %.2g, %.4g to %.4g)", mean(v), stats::sd(v), min(v), max(v))

split <- car_claims()
message(sprintf("car_claims: %d training rows with %d claims, %d test rows with %d claims",
                nrow(split$train), sum(split$train$y), nrow(split$test), sum(split$test$y)))
check_derivation(split)
results <- do.call(rbind, Map(run_rule, names(rules), rules, MoreArgs = list(split = split)))
results_file <- Sys.getenv("BENCH_RESULTS")
if (nzchar(results_file)) saveRDS(results, results_file)

table <- do.call(rbind, lapply(split(results, factor(results$rule, names(rules))), function(r) {
  data.frame(rule = r$rule[1], seconds = round(mean(r$seconds)),
             best_epochs = paste(r$best_epochs, collapse = " "),
             deviance_before = spread(r$deviance_before), deviance_after = spread(r$deviance_after),
             test_total_before = spread(r$test_total_before),
             test_total_after = spread(r$test_total_after),
             train_total_before = spread(r$train_total_before))
}))
cat(sprintf("\ntessarok %s, %d seeds; totals are predicted / observed claims\n\n",
            utils::packageVersion("tessarok"), n_seeds))
print(t(table), quote = FALSE)
