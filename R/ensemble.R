# Ensembles: `ensemble = k` fits k networks that differ in their random draws (and, with
# `bag = TRUE`, each in a bootstrap of the rows) and averages their predictions.
#
# Member seeds are drawn from the session's generator before any member runs, and member i then
# runs exactly as a single fit does after `set.seed(seeds[i])`: so each member reproduces on its
# own, and the ensemble does not depend on where its members ran. With a future plan set the
# members run through future.apply; sequential or parallel, the results are the same. Where the
# members stop at one epoch (R/pooled_stopping.R), a member whose own best epoch was another
# runs again from its seed, which repeats its first run until it stops.

# The ensemble's own arguments and their defaults; every interface of tessarok() takes them.
# `ensemble = NULL` leaves the number of networks to default_ensemble_size().
ensemble_defaults <- list(ensemble = NULL, bag = FALSE)

# Averaging networks lowers the test error most on small data, where one network fits in a
# fraction of a second and varies most between seeds; the time of a fit follows its networks
# times its rows times the width of its first layer. So a default fit trains as many networks as
# a budget allows, from three to ten: 45 000 rows of networks of the time benchmark's width (20
# numeric predictors, 100 inputs with their bins), the most that keeps a fit of 15 000 such rows
# (three networks) within the time it may take; wider data counts its rows as that many times
# more. On 20 numeric predictors that is ten networks up to 4 500 rows (1 000 rows: under a
# second on one core) and five at 9 000. Past 15 000 rows, two networks up to 20 000 (which
# scored within 0.4% of three at that size) and one above, where one network takes long enough
# on its own. On small data more networks do more than average: the share of the linear blend is
# chosen on the validation rows of all of them, and ten hold out three times the rows that three
# do. ?tessarok ("Why the defaults are what they are") gives the figures.
#
# Three networks are the floor only within `ensemble_row_ceiling`: on wide data three took up to
# and past the time a default fit may take (on one core, 15 000 rows of 100 numeric columns,
# 500 inputs with their bins: 10 s; 10 000 rows of 200 columns: 17 s; hotel rates' 430 inputs
# of factors and bins: 13 s), so there a fit has as many networks as the ceiling holds, and
# always one.
default_ensemble_size <- function(n_rows, n_inputs) {
  rows <- effective_rows(n_rows, n_inputs)
  by_rows <- if (n_rows > 20000L) 1L else if (n_rows > 15000L) 2L else
    min(10, max(3, floor(ensemble_row_budget / rows)))
  as.integer(max(1, min(by_rows, floor(ensemble_row_ceiling / rows))))
}
ensemble_row_budget <- 45000
ensemble_budget_inputs <- 100
ensemble_row_ceiling <- 100000

# Rows as the time of an epoch counts them: data wider than `ensemble_budget_inputs` inputs count
# as that many times more.
effective_rows <- function(n_rows, n_inputs) n_rows * max(1, n_inputs / ensemble_budget_inputs)

# The network inputs of the first layer, for the budget of the ensemble: the encoded columns
# (an indicator for each level present) and the inputs of the bins cut from them, as training
# prepares them from the same arguments (`dots`); the design itself is made later, once per
# fit. Predictors that cannot be encoded, or bins that are not a valid setting, are refused
# with their own error in training: until then they are estimated, a numeric column as five
# inputs (with four bins), any other one per level.
default_input_count <- function(predictors, dots) {
  bins_given <- "numeric_bins" %in% names(dots)
  bins <- if (bins_given) dots$numeric_bins else default_numeric_bins(dots)
  encoded <- tryCatch(encode_predictors(predictors, "x")$columns, error = function(e) NULL)
  bins <- tryCatch(check_numeric_bins(bins), error = function(e) NULL)
  if (is.null(encoded) || is.null(bins)) {
    return(sum(vapply(predictors, function(v) if (is.numeric(v)) 5L else nlevels(as.factor(v)),
                      integer(1))))
  }
  edges <- numeric_bin_edges(encoded, bins,
                             if (bins_given) Inf else default_max_binned_columns)
  ncol(encoded) + bin_edge_input_count(edges)
}

# The bins of a fit that leaves `numeric_bins` out: fit_network()'s default, which depends on
# `hidden`.
default_numeric_bins <- function(dots) {
  defaults <- formals(fit_network)
  hidden <- if ("hidden" %in% names(dots)) dots$hidden else eval(defaults$hidden)
  tryCatch(eval(defaults$numeric_bins, list(hidden = hidden)), error = function(e) NULL)
}

# Fits one network, or the members of an ensemble, from the molded data. All members share
# `processed`: a bootstrap is a vector of case weights, not a copy of the rows.
fit_ensemble <- function(processed, source, labels, dots) {
  size <- dots$ensemble %||%
    default_ensemble_size(nrow(processed$predictors),
                          default_input_count(processed$predictors, dots))
  size <- check_whole(size, "ensemble", min = 1, max = 1000)
  bag <- check_flag(dots$bag %||% ensemble_defaults$bag, "bag")
  dots <- dots[setdiff(names(dots), names(ensemble_defaults))]
  # Each network's size check counts what all of them hold, and the networks share one design
  # matrix: it depends on the predictors alone, not on a network's draws or weights.
  processed$members <- size
  processed$design_cache <- new.env(parent = emptyenv())
  train_one <- function(dots) {
    do.call(fit_network, c(list(processed = processed, source = source, labels = labels), dots))
  }
  if (size == 1L && !bag) return(finish_networks(list(train_one(dots)))[[1L]])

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
    index <- match(seed, seeds)
    # A member's second run repeats its first, whose warnings about the data were given.
    again <- !is.null(processed$stop_after)
    held_warnings(once_per_fit(index > 1L || again, {
      set.seed(seed, kind = rng_kind[1], normal.kind = rng_kind[2], sample.kind = rng_kind[3])
      if (bag) dots <- bagged_member_arguments(dots, n_rows, size)
      if (again) train_one(dots) else with_member_progress(progress, index, train_one(dots))
    }))
  }
  runs <- run_members(seeds, member)
  epoch <- pooled_stopping_epoch(lapply(runs, `[[`, "value"))
  if (!is.null(epoch)) {
    rerun <- which(vapply(runs, function(r) r$value$run$best_epoch != epoch, logical(1)))
    processed$stop_after <- epoch
    runs[rerun] <- Map(run_stopped_at, runs[rerun], run_members(seeds[rerun], member),
                       epoch = epoch)
  }
  fits <- finish_networks(lapply(runs, `[[`, "value"))
  for (i in seq_along(runs)) give_warnings(Filter(Negate(about_unused_network(fits[[i]])),
                                                  runs[[i]]$warnings))
  finish_fit_progress(progress, fits)
  combine_members(fits, seeds, bag, dots$weights)
}

# A warning about the data or the settings (`data_warning_class`) says the same of every network:
# the first network gives it, the others keep quiet, so that a default fit of ten networks
# does not say it ten times. Warnings about how a network trained stay each network's own.
data_warning_class <- "tessarok_data_warning"

once_per_fit <- function(said, expr) {
  withCallingHandlers(expr, warning = function(w) {
    if (said && inherits(w, data_warning_class)) invokeRestart("muffleWarning")
  })
}

# A member's warnings are held until the fit knows which run of it the fit keeps (a member that
# stops at the networks' common epoch runs again), then given in the order of the members: the
# value of `expr` and the warnings it gave, as list(value, warnings). Held in the member's own
# process, they come back with its value from a parallel worker too.
held_warnings <- function(expr) {
  warnings <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings[[length(warnings) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings)
}

give_warnings <- function(warnings) {
  for (w in warnings) warning(w)
}

# Whether a warning that `fit`'s network predicts its training rows worse than the model without
# predictors speaks of a network the fit does not use: one whose blend keeps none of it (share
# 0, the linear model alone) and whose training loss fell below that model's in an epoch after
# the first (the first epoch's is partly that of the random start). It trained; its parameters
# are those of an early epoch only because the validation rows found nothing after it to add to
# the linear model (on 50 rows of five predictors, where the networks at the stopping epoch 1
# were still near their random start), and the warning's advice, a smaller learning rate, would
# be wrong. A network that never got below it diverged or never trained, and is still reported.
about_unused_network <- function(fit) {
  member <- fit$members[[1L]]
  function(w) {
    inherits(w, "tessarok_poor_fit") && !is.null(w$without_predictors) &&
      identical(member$linear$share, 0) &&
      any(member$history$train_loss[-1L] < w$without_predictors, na.rm = TRUE)
  }
}

# The arguments of one bagged member: its validation rows are drawn first, then the bootstrap
# of the remaining rows, and both are passed on as drawn. The validation rows stay out of the
# bootstrap: they are never trained on, so resampling them would only weight the validation loss
# by chance counts, and leave it with no rows at all when every one of them is drawn 0 times (a
# common event on small data). Kept whole, they score each member on rows it never saw, the
# held-out estimate early stopping needs; the bootstrap then perturbs what each member learns
# from, which is what makes the members differ.
bagged_member_arguments <- function(dots, n_rows, members) {
  validation <- dots$validation %||% formals(fit_network)$validation
  rows <- choose_validation_rows(validation, n_rows, dots$weights)
  if (is.null(dots$validation)) warn_few_validation_rows(validation, rows, n_rows, members)
  # Each network is balanced on the rows and weights the user gave, so their average is too.
  dots$balance_weights <- dots$weights %||% rep(1, n_rows)
  dots$weights <- bootstrap_weights(n_rows, dots$weights, held_out = rows)
  dots$validation <- drawn_validation_rows(rows)
  dots
}

# Case weights of a bootstrap of the training rows: how often each was drawn, times its own
# weight. The draws are as many as the training rows that carry weight, and only those are
# drawn: a row of weight 0 is not part of the data the fit learns from. Held-out rows keep their
# own weight, 1 without `weights`.
bootstrap_weights <- function(n, weights = NULL, held_out = integer(0)) {
  weights <- weights %||% rep(1, n)
  pool <- setdiff(seq_len(n), held_out)
  pool <- pool[weights[pool] > 0]
  counts <- tabulate(pool[sample.int(length(pool), length(pool), replace = TRUE)], n)
  counts[held_out] <- 1
  counts * weights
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

# The members' networks in one fit, which otherwise is member 1's: the preparation, the settings
# and the family are the same for all. With a bootstrap, each member trained on its own case
# weights; the fit's case weights are the user's, which residuals() takes as prior weights.
combine_members <- function(fits, seeds, bag, weights) {
  fit <- fits[[1L]]
  fit$members <- lapply(fits, function(f) f$members[[1L]])
  fit$ensemble <- list(size = length(fits), bag = bag, seeds = seeds)
  if (bag) fit["case_weights"] <- list(weights)
  fit
}

#' The networks of a fit
#'
#' A fit holds one network, or with `ensemble = k` (the default: ten on small data, fewer as
#' the rows and columns grow, down to three at 15 000 rows and two up to 20 000) k networks
#' whose predictions it averages. This returns each network
#' as a fit of its own, to predict with, print or plot on its own. Member `i` trains as the fit
#' that `set.seed(fit$ensemble$seeds[i])` followed by the same call with `ensemble = 1` gives (with
#' `bag = TRUE`, the member first draws its validation rows and then the bootstrap of the other
#' rows, and fits with those as `validation` and `weights`: see [tessarok()]; the member then
#' differs from that call's fit in its output bias and in the linear model it is blended with,
#' since both are fitted to the rows and weights given rather than to its bootstrap: see
#' `balance` and `linear_blend`). It is that fit whole with `linear_blend = FALSE`, unless the
#' members stopped at one epoch (see `validation` in [tessarok()]): then a member holds that
#' fit's parameters at the members' common epoch, not at its own best. With the blend, the
#' members share the share chosen on the validation rows of all of them, and a member's share
#' and output bias can differ from those of the single fit. A fit of one network returns itself
#' in a list.
#'
#' @param object A fit returned by [tessarok()].
#' @return A list of fits of class `tessarok`, each of one network.
#' @export
ensemble_members <- function(object) {
  local_user_frame()
  object <- checked_fit(object)
  lapply(seq_along(object$members), function(i) member_fit(object, i))
}

member_fit <- function(object, i) {
  object$members <- object$members[i]
  object$ensemble <- list(size = 1L, bag = object$ensemble$bag, seeds = object$ensemble$seeds[i])
  object$fitted_values <- NULL
  object
}
