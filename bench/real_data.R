# Accuracy of tessarok on real tabular data against the usual contenders (see bench/README.md).
# Every contender sees the same seeded split (75% training, 25% test) of each data set; tessarok's
# figures are means over seeds, with their standard deviation. Prints one table and a summary;
# asserts nothing.
#
# Environment: BENCH_ONLY (comma-separated data set names or families), BENCH_SEEDS (seeds of
# tessarok, default 3), BENCH_MAX_ROWS (subsample larger data sets to this many rows),
# BENCH_CONTENDERS (comma-separated subset of linear, nnet, ranger, boost, boost_tuned, default,
# tuned),
# BENCH_RESULTS (an .rds file to save the raw results in), BENCH_DEFAULT_SETTINGS (an R list of
# tessarok arguments added to the default fit, to try candidate defaults: 'list(dropout = 0.1)'),
# BENCH_MERGE (comma-separated .rds files of earlier runs: print their merged table, run nothing;
# a contender found in several files is taken from the last).

args <- commandArgs(trailingOnly = FALSE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", args, value = TRUE))))
for (file in c("real_data_sets.R", "real_data_metrics.R", "real_data_contenders.R")) {
  source(file.path(here, file))
}

n_seeds <- as.integer(Sys.getenv("BENCH_SEEDS", "3"))
max_rows <- as.numeric(Sys.getenv("BENCH_MAX_ROWS", "Inf"))
others <- other_contenders
contenders <- env_list("BENCH_CONTENDERS", c(names(others), "default", "tuned"))
only <- env_list("BENCH_ONLY")
candidate <- eval(parse(text = Sys.getenv("BENCH_DEFAULT_SETTINGS", "list()")))

timed <- function(expr) {
  start <- proc.time()[["elapsed"]]
  value <- expr
  list(value = value, seconds = proc.time()[["elapsed"]] - start)
}

# A contender's figures, or NA with the reason when it cannot run on this family or failed.
run_contender <- function(fun, set, split) {
  set.seed(1)
  result <- tryCatch(timed(suppressWarnings(fun(set, split$train, split$test, split$times))),
                     error = function(e) {
                       message("  ", set$name, ": ", conditionMessage(e))
                       NULL
                     })
  if (is.null(result) || is.null(result$value)) return(NULL)
  list(scores = score_prediction(set$family, split$test, result$value, split$times),
       seconds = result$seconds)
}

# tessarok with `settings` under each seed: mean and sd of each figure, mean fit time, and the
# best epochs the fits stopped at.
run_tessarok <- function(set, split, settings, seeds) {
  runs <- lapply(seeds, function(seed) {
    set.seed(seed)
    r <- timed(suppressWarnings(fit_tessarok(set, split$train, split$test, split$times, settings)))
    list(scores = score_prediction(set$family, split$test, r$value$prediction, split$times),
         seconds = r$seconds,
         best_epochs = vapply(r$value$fit$members, `[[`, 0, "best_epoch"),
         shares = vapply(r$value$fit$members, function(m) m$linear$share %||% NA_real_, 0),
         valid_loss = mean(vapply(r$value$fit$members, function(m) min(m$history$valid_loss), 0)))
  })
  scores <- do.call(rbind, lapply(runs, `[[`, "scores"))
  list(scores = colMeans(scores), sd = apply(scores, 2, stats::sd),
       seconds = mean(vapply(runs, `[[`, 0, "seconds")),
       best_epochs = unlist(lapply(runs, `[[`, "best_epochs")),
       shares = unlist(lapply(runs, `[[`, "shares")),
       valid_loss = runs[[1]]$valid_loss)
}

run_tuned <- function(set, split, seeds) {
  losses <- vapply(names(tessarok_grid), function(name) {
    run_tessarok(set, split, tessarok_grid[[name]], seeds[1])$valid_loss
  }, numeric(1))
  chosen <- names(which.min(losses))
  result <- run_tessarok(set, split, tessarok_grid[[chosen]], seeds)
  result$chosen <- chosen
  result
}

run_set <- function(set) {
  split <- split_set(set, max_rows = max_rows)
  message(sprintf("%s (%s): %d training, %d test rows", set$name, set$family, nrow(split$train),
                  nrow(split$test)))
  seeds <- seq_len(n_seeds)
  out <- list(set = set[c("name", "family", "notes", "held_out")],
              n = nrow(split$train) + nrow(split$test))
  for (name in intersect(names(others), contenders)) {
    available <- vapply(others[[name]]$needs, requireNamespace, TRUE, quietly = TRUE)
    if (all(available)) out[[name]] <- run_contender(others[[name]]$fun, set, split)
  }
  if ("default" %in% contenders) out$default <- run_tessarok(set, split, candidate, seeds)
  if ("tuned" %in% contenders) out$tuned <- run_tuned(set, split, seeds)
  out
}

# --- the table -----------------------------------------------------------------------------

figure <- function(result, metric) {
  if (is.null(result)) return(NA_real_)
  result$scores[[metric]]
}

seconds_of <- function(result) {
  if (is.null(result)) "-" else formatC(result$seconds, digits = 2, format = "g")
}

format_figure <- function(value, spread = NULL) {
  if (is.na(value)) return("-")
  text <- formatC(value, digits = 4, format = "g")
  if (!is.null(spread) && !is.na(spread)) text <- paste0(text, "±", formatC(spread, digits = 2, format = "g"))
  text
}

# The figures a data set's results have: those of any contender that ran.
metrics_of <- function(r) {
  ran <- Filter(Negate(is.null), r[c(names(others), "default", "tuned")])
  if (length(ran)) names(ran[[1]]$scores) else character(0)
}

first_metric <- function(r) metrics_of(r)[1]

# The default's standing among the other contenders on the first metric (standing_among()).
standing <- function(r) {
  metric <- first_metric(r)
  default <- figure(r$default, metric)
  standing_among(metric, default,
                 vapply(names(others), function(name) figure(r[[name]], metric), 0))
}

summarise_standings <- function(results, label) {
  standings <- Filter(Negate(is.null), setNames(lapply(results, standing),
                                                vapply(results, function(r) r$set$name, "")))
  if (!length(standings)) return(invisible())
  count <- function(field) names(Filter(function(s) s[[field]], standings))
  cat(sprintf("\n%s (%d data sets):\n", label, length(standings)))
  cat(sprintf("  default best of all contenders: %d (%s)\n", length(count("win")),
              paste(count("win"), collapse = ", ")))
  cat(sprintf("  within 5%% of the best (concordance: 0.01): %d (%s)\n", length(count("close")),
              paste(count("close"), collapse = ", ")))
  cat(sprintf("  worse than the linear model by more than 2%% (concordance: 0.01): %d (%s)\n",
              length(count("behind_linear")), paste(count("behind_linear"), collapse = ", ")))
}

report <- function(results) {
  rows <- list()
  for (r in results) {
    for (metric in metrics_of(r)) {
      figures <- lapply(names(others), function(name) format_figure(figure(r[[name]], metric)))
      seconds <- lapply(c(names(others), "default", "tuned"), function(name) seconds_of(r[[name]]))
      rows[[length(rows) + 1L]] <- data.frame(
        data = paste0(r$set$name, if (isTRUE(r$set$held_out)) "*"), n = r$n, metric = metric,
        stats::setNames(figures, names(others)),
        default = format_figure(figure(r$default, metric), r$default$sd[[metric]]),
        tuned = format_figure(figure(r$tuned, metric), r$tuned$sd[[metric]]),
        epochs = if (is.null(r$default)) "-" else paste(r$default$best_epochs, collapse = "/"),
        stats::setNames(seconds, paste0("s_", c(names(others), "default", "tuned"))),
        check.names = FALSE)
    }
  }
  table <- do.call(rbind, rows)
  print(table, row.names = FALSE, right = FALSE)
  cat("\n*: held out while choosing defaults. s_*: seconds to fit and predict (tessarok: per seed;",
      "tuned: the chosen setting); epochs: best epochs of the default fits, every network\n")
  tuned <- vapply(results, function(r) if (is.null(r$tuned)) NA_character_ else r$tuned$chosen, "")
  if (any(!is.na(tuned))) {
    cat("tuned settings chosen:", paste(names(tuned) <- vapply(results, function(r) r$set$name, ""),
                                        tuned, sep = "=", collapse = ", "), "\n")
  }
  held_out <- vapply(results, function(r) isTRUE(r$set$held_out), TRUE)
  summarise_standings(results[!held_out], "Sets the defaults were chosen on")
  summarise_standings(results[held_out], "Held-out sets")
}


merge_results <- function(files) {
  merged <- list()
  for (file in files) {
    for (r in readRDS(file)) {
      name <- r$set$name
      merged[[name]] <- if (is.null(merged[[name]])) r else utils::modifyList(merged[[name]], r)
    }
  }
  unname(merged)
}

merge_files <- env_list("BENCH_MERGE")
if (length(merge_files)) {
  report(merge_results(merge_files))
} else {
  sets <- real_data_sets()
  if (length(only)) {
    sets <- Filter(function(s) s$name %in% only || s$family %in% only, sets)
  }
  start <- proc.time()[["elapsed"]]
  results <- lapply(sets, run_set)
  results_file <- Sys.getenv("BENCH_RESULTS")
  if (nzchar(results_file)) saveRDS(results, results_file)
  cat(sprintf("\ntessarok %s, %d seed(s), run time %.1f min\n\n", utils::packageVersion("tessarok"),
              n_seeds, (proc.time()[["elapsed"]] - start) / 60))
  report(results)
}
