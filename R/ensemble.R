# Ensembles: `ensemble = k` fits k networks that differ in their random draws (and, with
# `bag = TRUE`, each in a bootstrap of the rows) and averages their predictions.
#
# Member seeds are drawn from the session's generator before any member runs, and member i then
# runs exactly as a single fit does after `set.seed(seeds[i])`: so each member reproduces on its
# own, and the ensemble does not depend on where its members ran. With a future plan set the
# members run through future.apply; sequential or parallel, the results are the same.

# The ensemble's own arguments and their defaults; every interface of tessarok() takes them.
# `ensemble = NULL` leaves the number of networks to default_ensemble_size().
ensemble_defaults <- list(ensemble = NULL, bag = FALSE)

# Three networks averaged lowered the test error on 15 of the 16 data sets of the real-data
# benchmark, most on small data, where one network fits in seconds and varies most between
# seeds. Past 20 000 rows a single fit takes a minute or more, three take minutes, and the two
# large sets gained 7% and nothing. Five networks gained little more than three for nearly
# twice the time. ?tessarok ("Why the defaults are what they are") gives the figures.
default_ensemble_size <- function(n_rows) if (n_rows <= 20000L) 3L else 1L

# Fits one network, or the members of an ensemble, from the molded data. All members share
# `processed`: a bootstrap is a vector of case weights, not a copy of the rows.
fit_ensemble <- function(processed, source, labels, dots) {
  size <- dots$ensemble %||% default_ensemble_size(nrow(processed$predictors))
  size <- check_whole(size, "ensemble", min = 1, max = 1000)
  bag <- check_flag(dots$bag %||% ensemble_defaults$bag, "bag")
  dots <- dots[setdiff(names(dots), names(ensemble_defaults))]
  fit_one <- function(dots) {
    do.call(fit_network, c(list(processed = processed, source = source, labels = labels), dots))
  }
  if (size == 1L && !bag) return(fit_one(dots))

  n_rows <- nrow(processed$predictors)
  # A bootstrap multiplies the case weights, so weights named by column are looked up first.
  if (bag && !is.null(dots$weights)) {
    dots$weights <- fit_weights(dots$weights, source, n_rows, labels[["x"]])
  }
  rng_kind <- RNGkind()
  seeds <- sample.int(.Machine$integer.max, size)
  # Members set their own seeds; the session's stream goes on from the draw of the seeds.
  session_seed <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", session_seed, envir = globalenv()), add = TRUE) # nolint

  progress <- start_fit_progress(size)
  member <- function(seed) {
    set.seed(seed, kind = rng_kind[1], normal.kind = rng_kind[2], sample.kind = rng_kind[3])
    if (bag) dots$weights <- bootstrap_weights(n_rows, dots$weights)
    with_member_progress(progress, match(seed, seeds), fit_one(dots))
  }
  fits <- run_members(seeds, member)
  finish_fit_progress(progress, fits)
  combine_members(fits, seeds, bag)
}

# Case weights of a bootstrap of n rows: how often each row was drawn, times its own weight.
bootstrap_weights <- function(n, weights = NULL) {
  counts <- tabulate(sample.int(n, n, replace = TRUE), n)
  if (is.null(weights)) as.numeric(counts) else counts * weights
}

run_members <- function(seeds, member) {
  if (!parallel_plan_set()) return(lapply(seeds, member))
  threads <- blas_threads()
  run <- function(seed) {
    # A worker's BLAS may run on another number of threads, which changes the last bits of
    # the matrix products: pin it to this session's count where that can be done.
    if (!is.na(threads$count)) RhpcBLASctl::blas_set_num_threads(threads$count)
    list(fit = member(seed), threads = blas_threads())
  }
  runs <- future.apply::future_lapply(seeds, run, future.seed = NULL,
                                      future.packages = "tessarok")
  worker_threads <- lapply(runs, `[[`, "threads")
  if (!all(vapply(worker_threads, identical, logical(1), threads))) {
    cli::cli_warn(c("The ensemble members ran in workers whose BLAS thread settings differ from this session's, so they may differ in the last digits from members fitted here.",
                    i = "Install {.pkg RhpcBLASctl}, or set {.envvar OPENBLAS_NUM_THREADS} before starting the workers."))
  }
  lapply(runs, `[[`, "fit")
}

parallel_plan_set <- function() {
  requireNamespace("future.apply", quietly = TRUE) &&
    !inherits(future::plan(), "sequential")
}

# The BLAS thread count when it can be read, and the variables that set it at start-up.
blas_threads <- function() {
  count <- if (requireNamespace("RhpcBLASctl", quietly = TRUE)) {
    RhpcBLASctl::blas_get_num_procs()
  } else {
    NA_integer_
  }
  list(count = count,
       variables = Sys.getenv(c("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "GOTO_NUM_THREADS")))
}

# What differs between members; everything else (preprocessing, settings) is shared and kept
# once, in the fit itself, which otherwise holds member 1.
member_fields <- c("network", "history", "best_epoch", "epochs_run", "n_train",
                   "validation_rows", "lp_center", "baseline", "loss_reference")

combine_members <- function(fits, seeds, bag) {
  fit <- fits[[1]]
  fit$members <- lapply(fits, function(f) f[intersect(member_fields, names(f))])
  fit$ensemble <- list(size = length(fits), bag = bag, seeds = seeds)
  # The fitted values average the members' on the response scale, as predictions do.
  fit$fitted_values <- Reduce(`+`, lapply(fits, `[[`, "fitted_values")) / length(fits)
  class(fit) <- c("tessarok_ensemble", class(fit))
  fit
}

# Cox residuals compare the events with a baseline hazard, which belongs to one network: the
# members' averaged linear predictor has none.
#' @export
residuals.tessarok_ensemble <- function(object, type = NULL, ...) {
  local_user_frame()
  if (object$family == "cox") {
    abort_arg(c("{.fn residuals} is not defined for an ensemble of Cox networks: each member has its own baseline hazard.",
                i = "Use {.code lapply(ensemble_members(fit), residuals)} for the members' residuals, or fit one network with {.code ensemble = 1}."))
  }
  NextMethod()
}

#' The networks of an ensemble
#'
#' An ensemble fitted with `tessarok(..., ensemble = k)` holds k networks; this returns each as
#' a single fit, to predict with, print or plot on its own. Member `i` is the fit that
#' `set.seed(fit$ensemble$seeds[i])` followed by the same call with `ensemble = 1` gives (with
#' `bag = TRUE`, the call also draws the member's bootstrap first: see [tessarok()]).
#'
#' @param object A fit returned by [tessarok()] with `ensemble` or `bag`.
#' @return A list of fits of class `tessarok`.
#' @export
ensemble_members <- function(object) {
  local_user_frame()
  if (!inherits(object, "tessarok_ensemble")) {
    abort_arg("{.arg object} must be an ensemble fitted with {.arg ensemble} or {.arg bag}.")
  }
  lapply(seq_along(object$members), function(i) member_fit(object, i))
}

member_fit <- function(object, i) {
  fit <- unclass(object)
  fit[names(object$members[[i]])] <- object$members[[i]]
  fit$members <- NULL
  fit$ensemble <- NULL
  structure(fit, class = setdiff(class(object), "tessarok_ensemble"))
}

#' @rdname predict.tessarok
#' @export
predict.tessarok_ensemble <- function(object, new_data, type = NULL, times = NULL,
                                      offset = NULL, ...) {
  local_user_frame()
  check_dots_known(list(...), character(0), "predict", topic = "tessarok::predict.tessarok")
  if (missing(new_data)) abort_arg("{.arg new_data} is missing: give the rows to predict.")
  family <- object$family
  type <- check_choice(type %||% default_prediction_type[[family]], "type",
                       prediction_types[[family]])
  # Classes come from the averaged probabilities, not from a vote.
  member_type <- if (type == "class") "prob" else type
  predictions <- lapply(seq_along(object$members), function(i) {
    predict_member <- function() {
      stats::predict(member_fit(object, i), new_data, type = member_type, times = times,
                     offset = offset)
    }
    # Every member sees the same rows: warnings about them are given once, by the first.
    if (i == 1L) predict_member() else suppressWarnings(predict_member())
  })
  average <- Reduce(`+`, predictions) / length(predictions)
  if (type != "class") return(average)
  levels <- object$outcome$levels
  factor(levels[max.col(as.matrix(average), ties.method = "first")], levels = levels)
}

#' @export
print.tessarok_ensemble <- function(x, ...) {
  cat("<tessarok> ", x$family, " ensemble of ", x$ensemble$size, " networks",
      if (x$ensemble$bag) " (each on a bootstrap of the rows)", ": ", architecture_text(x),
      "\n", sep = "")
  cat(ensemble_text(x), "\n", sep = "")
  invisible(x)
}

#' @export
summary.tessarok_ensemble <- function(object, ...) {
  out <- NextMethod()
  out$ensemble <- ensemble_text(object)
  class(out) <- c("summary.tessarok_ensemble", class(out))
  out
}

#' @export
print.summary.tessarok_ensemble <- function(x, ...) {
  cat("Ensemble:     ", x$ensemble, "\n", sep = "")
  cat("Member 1 of the ensemble:\n")
  NextMethod()
}

# Best epochs and the validation losses there (as print() shows them), per member.
ensemble_text <- function(object) {
  members <- ensemble_members(object)
  best <- vapply(members, `[[`, numeric(1), "best_epoch")
  text <- paste0("best epochs ", paste(best, collapse = ", "))
  if (!length(members[[1]]$validation_rows)) return(text)
  valid <- vapply(members, function(m) plotted_losses(m)[m$best_epoch, "validation"], numeric(1))
  paste0(text, "; validation losses (each member's own rows) ",
         paste(format(valid, digits = 4), collapse = ", "))
}

#' @export
plot.tessarok_ensemble <- function(x, ...) {
  members <- ensemble_members(x)
  args <- list(...)
  if (is.null(args$ylim)) {
    losses <- unlist(lapply(members, plotted_losses))
    args$ylim <- range(losses[is.finite(losses)])
  }
  if (is.null(args$xlim)) args$xlim <- c(1, max(vapply(members, `[[`, numeric(1), "epochs_run")))
  do.call(plot, c(list(members[[1]]), args))
  for (m in members[-1]) {
    graphics::lines(m$history$epoch, plotted_losses(m)[, 1], col = "grey50")
    if (length(m$validation_rows)) {
      graphics::lines(m$history$epoch, plotted_losses(m)[, 2], col = "pink3")
    }
  }
  graphics::mtext(paste("solid: member 1; grey and pink: the other", x$ensemble$size - 1L,
                        "members"), side = 3, line = 0.2, cex = 0.8)
  invisible(x)
}
