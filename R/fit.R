# Fitting networks from molded data, in four steps: prepare_training_data() (the bridge:
# response, target, weights, offsets and groups, checked), train_network() (validation split,
# size check, the native routine), the blend with the linear model and the balance, chosen for
# all networks of a fit together (finish_networks()), and new_tessarok_fit() (the fit object, its
# fields checked).
# This file holds the driver and the checks of the arguments that shape the network.

fit_processed <- function(processed, source, labels, arguments, call) {
  fit <- fit_ensemble(processed, source, labels, arguments)
  # update() refits by evaluating this call again with the changed arguments. R names the
  # method in the call it matched (tessarok.formula), which is not exported: the call names the
  # generic instead, with its namespace, so that it runs whether or not tessarok is attached.
  call[[1L]] <- quote(tessarok::tessarok)
  fit$call <- call
  fit
}

# The defaults were chosen on the real-data benchmark (bench/real_data.R); ?tessarok says why.
# `balance_weights` is not the user's: a bagged member trains on its bootstrap's weights but is
# balanced on the user's, so that the average of the members is balanced on the user's data.
# A trained network is not yet a fit: finish_networks() blends it with the linear model and
# balances it, together with the other networks of its ensemble.
fit_network <- function(processed, source, labels, balance_weights = NULL, family = NULL,
                        hidden = c(64L, 64L),
                        dropout = if (any(hidden != 0)) 0.1 else 0, batch_norm = FALSE,
                        residual = FALSE, gates = FALSE, interaction = FALSE,
                        projection_dim = 0L, epochs = 200L,
                        batch_size = NULL, learning_rate = 0.003, lr_schedule = "cosine",
                        validation = 0.1, early_stopping = NULL, patience = 20L,
                        min_delta = 0, min_epochs = 1L, ema_decay = 0,
                        numeric_bins = if (any(hidden != 0)) 4L else 0L,
                        linear_blend = TRUE, balance = TRUE,
                        weights = NULL, offset = NULL, groups = NULL, group_penalty = 0.01,
                        time_grid = NULL, verbose = FALSE, progress = interactive()) {
  settings <- check_settings(hidden = hidden, dropout = dropout, batch_norm = batch_norm,
                             residual = residual, gates = gates, interaction = interaction,
                             projection_dim = projection_dim, epochs = epochs,
                             batch_size = batch_size, learning_rate = learning_rate,
                             lr_schedule = lr_schedule, patience = patience,
                             min_delta = min_delta, min_epochs = min_epochs,
                             ema_decay = ema_decay, verbose = verbose)
  check_flag(progress, "progress")
  bins_by_default <- missing(numeric_bins)
  numeric_bins <- check_numeric_bins(numeric_bins)
  check_flag(linear_blend, "linear_blend")
  check_flag(balance, "balance")
  data <- prepare_training_data(processed, source, labels, family = family, weights = weights,
                                offset = offset, groups = groups, group_penalty = group_penalty,
                                time_grid = time_grid, numeric_bins = numeric_bins,
                                bins_by_default = bins_by_default)
  # A second run (R/pooled_stopping.R) repeats a first, which showed its progress and warned.
  first_run <- is.null(processed$stop_after)
  run <- train_network(data, settings, validation = validation, early_stopping = early_stopping,
                       default_validation = missing(validation) && first_run,
                       progress = progress && first_run,
                       members = processed$members %||% 1L,
                       design_cache = processed$design_cache, stop_after = processed$stop_after)
  # The trained network's link on the training rows, which the blend and the balance both read:
  # taken once, and only if one of them needs it.
  delayedAssign("network_eta", network_link(run$network, run$x, run$options, data$offsets,
                                            data$grouping$index))
  candidates <- if (linear_blend) share_candidates(data, run, network_eta)
  needs_link <- !is.null(candidates) ||
    (balance && !is.null(family_of(data$family)$balance_shift))
  list(data = data, run = run, network_eta = if (needs_link) network_eta,
       share_candidates = candidates, linear_blend = linear_blend, balance = balance,
       balance_weights = balance_weights %||% data$weights, blueprint = processed$blueprint)
}

# The fits of trained networks (fit_network()'s results), blended with the linear model at the
# share their validation rows choose together and balanced. The linear model kept for
# prediction is the same for all of them, and fitted only where the share leaves it a part.
finish_networks <- function(trained) {
  blended <- Filter(function(t) !is.null(t$share_candidates), trained)
  candidates <- lapply(blended, `[[`, "share_candidates")
  chosen <- if (length(blended)) choose_blend(candidates)
  share <- chosen$share
  # The networks share one design, so the steps of any one of them are those of all.
  steps <- if (isTRUE(chosen$stepped)) candidates[[1L]]$steps
  kept <- if (!is.null(share) && share < 1) {
    kept_linear_model(blended[[1L]], steps, chosen$without_predictors)
  }
  lapply(trained, function(t) {
    finish_network(t, if (!is.null(t$share_candidates)) linear_blend_at(share, kept))
  })
}

finish_network <- function(trained, blend) {
  data <- trained$data
  run <- trained$run
  if (trained$balance) {
    balanced <- balanced_member(run$network, blend, trained$network_eta, data$target, run$x,
                                data$offsets, trained$balance_weights)
    run$network <- balanced$network
    blend <- balanced$blend
  }
  member <- new_member(network = run$network, history = run$history, best_epoch = run$best_epoch,
                       epochs_run = run$epochs_run, n_train = run$n_train,
                       validation_rows = run$validation_rows, linear = blend)
  fit <- new_tessarok_fit(
    members = list(member), options = run$options, family = data$family,
    outcome = data$target$outcome, hidden = run$settings$hidden, dropout = run$settings$dropout,
    n_inputs = ncol(run$x), n_outputs = data$target$n_outputs,
    settings = c(run$settings[c("epochs", "batch_size", "learning_rate", "lr_schedule",
                                "patience", "min_delta", "min_epochs", "ema_decay")],
                 list(early_stopping = run$early_stopping, group_penalty = data$group_penalty,
                      linear_blend = trained$linear_blend, balance = trained$balance)),
    encoder = data$encoded$encoder, scaling = run$scaling,
    groups = data$grouping[c("names", "levels", "numeric")],
    offset = list(formula = data$formula_offset, column = data$offset_source$column,
                  supplied = data$offset_source$supplied, role = data$offset_role),
    time_grid = data$target$time_grid, blueprint = trained$blueprint,
    response = data$response, case_weights = data$weights,
    ensemble = list(size = 1L, bag = FALSE, seeds = NULL)
  )
  add_training_summaries(fit, run$x, data)
}

network_argument_names <- setdiff(names(formals(fit_network)),
                                  c("processed", "source", "labels", "balance_weights"))
fit_argument_names <- c(network_argument_names, names(ensemble_defaults))

# The interfaces of tessarok() take the arguments of the fit as arguments of their own, so that
# args(), editors and R CMD check's comparison of code and documentation see them. Their
# defaults are those of fit_network(), written there once. They come after `...`, so they are
# matched by full name only: a misspelt, abbreviated or unnamed argument lands in `...`, where
# check_dots_known() refuses it by name.
with_fit_arguments <- function(fun) {
  formals(fun) <- c(formals(fun), formals(fit_network)[network_argument_names], ensemble_defaults)
  fun
}

# The arguments of the fit given to the interface whose frame is `frame`. Those left out are not
# passed on: fit_network() applies its own defaults and can tell a default from a choice (the
# warning about a small default validation share depends on it). With `data`, the arguments
# that read columns of it (`weights`, `offset`, `groups`) read them as lm(), glm() and coxph() do
# (data_column_argument()).
given_fit_arguments <- function(frame = parent.frame(), data = NULL) {
  given <- Filter(function(name) !eval(call("missing", as.name(name)), frame), fit_argument_names)
  lapply(stats::setNames(nm = given), function(name) {
    if (!is.null(data) && name %in% c("weights", "offset", "groups")) {
      written <- eval(substitute(rlang::enquo(argument), list(argument = as.name(name))), frame)
      read <- data_column_argument(written, name, data)
      if (!is.null(read)) return(read$value)
    }
    get(name, envir = frame)
  })
}

# The value of an argument `written` (a quosure: the expression and where it was written) that
# reads columns of `data`, as a list, or NULL for one that does not. A bare column name,
# `weights = trials` as in glm(), stands for the column's name, `"trials"`, which also keeps the
# column out of the predictors; an expression of columns (`weights = trials / 2`, not for
# `groups`) is evaluated among them, and where it was written for everything else. Evaluated
# there alone, a column name is not found, or is found as some other object of the same name.
# (The formula interface makes an offset written so a term of its formula.)
data_column_argument <- function(written, name, data) {
  expression <- rlang::quo_get_expr(written)
  columns <- names(data)
  if (is.name(expression) && as.character(expression) %in% columns) {
    return(list(value = as.character(expression)))
  }
  if (name != "groups" && is.call(expression) && any(all.vars(expression) %in% columns)) {
    return(list(value = eval(expression, data, rlang::quo_get_env(written))))
  }
  NULL
}

check_settings <- function(hidden, dropout, batch_norm, residual, gates, interaction,
                           projection_dim, epochs, batch_size, learning_rate, lr_schedule,
                           patience, min_delta, min_epochs, ema_decay, verbose) {
  hidden <- check_hidden(hidden)
  dropout <- check_real(dropout, "dropout", min = 0, max = 1, len = NULL, open_max = TRUE)
  flags <- list(batch_norm = batch_norm, residual = residual, gates = gates,
                interaction = interaction, verbose = verbose)
  for (name in names(flags)) check_flag(flags[[name]], name)
  if (!length(hidden)) {
    needs_hidden <- c(batch_norm = batch_norm, residual = residual, gates = gates,
                      dropout = any(dropout > 0))
    if (any(needs_hidden)) {
      abort_arg("{.arg {names(which(needs_hidden))[1]}} acts on hidden layers, but {.arg hidden} is empty.")
    }
    dropout <- numeric(0)
  } else if (length(dropout) == 1L) {
    dropout <- rep(dropout, length(hidden))
  } else if (length(dropout) != length(hidden)) {
    abort_arg("{.arg dropout} must have one value or one per hidden layer ({length(hidden)}), not {length(dropout)}.")
  }
  c(list(hidden = hidden, dropout = dropout,
         projection_dim = check_whole(projection_dim, "projection_dim", min = 0),
         epochs = check_whole(epochs, "epochs", min = 1, max = 1e6),
         batch_size = if (!is.null(batch_size)) {
           check_whole(batch_size, "batch_size", min = 1, max = .Machine$integer.max)
         },
         learning_rate = check_real(learning_rate, "learning_rate", min = 0, open_min = TRUE),
         lr_schedule = check_choice(lr_schedule, "lr_schedule", lr_schedules),
         patience = check_whole(patience, "patience", min = 1),
         min_delta = check_real(min_delta, "min_delta", min = 0),
         min_epochs = check_whole(min_epochs, "min_epochs", min = 1),
         ema_decay = check_real(ema_decay, "ema_decay", min = 0, max = 1, open_max = TRUE)),
    flags)
}

# Widths of the hidden layers. A single 0, like `integer(0)` or NULL, means none: what a user
# expects of "zero hidden units". A zero among widths is a layer of no units, which cannot be.
check_hidden <- function(hidden) {
  if (is.null(hidden) || (is.numeric(hidden) && identical(as.numeric(hidden), 0))) {
    return(integer(0))
  }
  zero <- if (is.numeric(hidden)) which(hidden == 0) else integer(0)
  if (length(zero)) {
    abort_arg(c("{.arg hidden} must give every hidden layer a width of at least 1.",
                x = "Element {zero[1]} is 0.",
                i = "For a network without hidden layers, give {.code hidden = 0} or {.code integer(0)}."))
  }
  check_whole(hidden, "hidden", min = 1, len = NULL)
}

check_time_grid <- function(time_grid, family) {
  if (is.null(time_grid)) return(NULL)
  if (!is_survival_family(family)) {
    abort_arg("{.arg time_grid} applies to the survival families only, not to {.val {family}}.")
  }
  time_grid <- check_real(time_grid, "time_grid", min = 0, len = NULL, open_min = TRUE)
  if (length(time_grid) == 0L || is.unsorted(time_grid, strictly = TRUE)) {
    abort_arg("{.arg time_grid} must be a non-empty vector of strictly increasing times.")
  }
  time_grid
}

check_group_penalty <- function(group_penalty, n_groups) {
  group_penalty <- check_real(group_penalty, "group_penalty", min = 0, len = NULL)
  if (!length(group_penalty) %in% c(1L, max(1L, n_groups))) {
    abort_arg("{.arg group_penalty} must have one value, or one per column of {.arg groups} ({n_groups}).")
  }
  rep_len(group_penalty, n_groups)
}

check_weights <- function(weights, n) {
  if (is.null(weights)) return(NULL)
  if (!is.numeric(weights) || !is.null(dim(weights)) || length(weights) != n) {
    abort_arg("{.arg weights} must be a numeric vector with one weight per row ({n}), not {.obj_type_friendly {weights}} of length {length(weights)}.")
  }
  check_finite_values(weights, "weights", "case weights")
  if (any(weights < 0)) abort_arg("{.arg weights} must not be negative.")
  if (sum(weights) <= 0) abort_arg("{.arg weights} are all zero.")
  as.numeric(weights)
}
