# The fit object. A fit is k >= 1 networks that share one preparation: the blueprint, the family,
# the encoding and scaling of the predictors, the settings and the response. A single network is
# the case k = 1, so every method has one body for any k. Shared fields sit at the top level;
# what each network has of its own (its parameters, its run, its Cox baseline, its fitted
# values) sits in `members`. new_tessarok_fit() builds a fit from its parts and checks each
# field, so that a fit that predict(), print() and the other methods rely on cannot be built
# half right; checked_fit() reads fits saved by earlier versions into the same form.

new_tessarok_fit <- function(members, options, family, outcome, hidden, dropout, n_inputs,
                             n_outputs, settings, encoder, scaling, groups, offset, time_grid,
                             blueprint, response, case_weights, ensemble) {
  check_fit_field(is.list(members) && length(members) >= 1L, "members", "one or more networks")
  for (member in members) check_member(member, n_outputs)
  check_fit_field(is.list(options) && identical(names(options), native_option_names) &&
                    options$output_code %in% output_codes, "options",
                  "the native switches, with a known output code")
  check_fit_field(is.character(family) && length(family) == 1L && family %in% families,
                  "family", "one of the families")
  check_fit_field(is.list(outcome), "outcome", "a list")
  check_fit_field(is.integer(hidden) && is.numeric(dropout) && length(dropout) == length(hidden),
                  "hidden", "whole numbers with one dropout rate each")
  check_fit_field(is_count(n_inputs, 1) && length(scaling$center) == n_inputs, "n_inputs",
                  "the number of standardised columns")
  check_fit_field(is_count(n_outputs, 1), "n_outputs", "the width of the output layer")
  check_fit_field(is.list(settings) && all(fit_setting_names %in% names(settings)), "settings",
                  "the training settings")
  check_fit_field(is.list(groups) && identical(names(groups), c("names", "levels")) &&
                    length(groups$names) == length(groups$levels), "groups",
                  "the group columns and their levels")
  check_fit_field(is.list(offset) && identical(names(offset), c("formula", "column", "supplied")),
                  "offset", "where the offsets come from")
  check_fit_field(!is_survival_family(family) || (is.numeric(time_grid) && length(time_grid) > 0),
                  "time_grid", "the time grid of a survival fit")
  check_fit_field(is.list(ensemble) && identical(ensemble$size, length(members)), "ensemble",
                  "the number of networks, their seeds and whether they were bagged")
  hardhat::new_model(
    members = members, options = options, family = family, outcome = outcome, hidden = hidden,
    dropout = dropout, n_inputs = n_inputs, n_outputs = n_outputs, settings = settings,
    encoder = encoder, scaling = scaling, groups = groups, offset = offset,
    time_grid = time_grid, blueprint = blueprint, response = response,
    case_weights = case_weights, ensemble = ensemble, class = "tessarok"
  )
}

# One network of a fit: its model list, its run and what the fit computed from it.
new_member <- function(network, history, best_epoch, epochs_run, n_train, validation_rows) {
  list(network = network, history = history, best_epoch = best_epoch, epochs_run = epochs_run,
       n_train = n_train, validation_rows = validation_rows)
}

check_member <- function(member, n_outputs) {
  network <- member$network
  check_fit_field(is.list(network) && identical(names(network), model_list_names), "network",
                  "a model list of the native routine")
  check_fit_field(length(network$biases[[length(network$biases)]]) == n_outputs, "n_outputs",
                  "the width of the output layer")
  check_fit_field(is_count(member$epochs_run, 1) && is.data.frame(member$history) &&
                    identical(names(member$history), history_names) &&
                    nrow(member$history) == member$epochs_run,
                  "history", "one row per epoch run")
  check_fit_field(is_count(member$best_epoch, 1) && member$best_epoch <= member$epochs_run,
                  "best_epoch", "an epoch that ran")
  rows <- member$validation_rows
  n_rows <- member$n_train + length(rows)
  check_fit_field(is_count(member$n_train, 1) && is.numeric(rows) && !anyDuplicated(rows) &&
                    all(rows >= 1 & rows <= n_rows),
                  "validation_rows", "distinct row numbers of the training data")
}

native_option_names <- c("output_code", "residual", "gates", "interaction", "batch_norm",
                         "projection_dim")
fit_setting_names <- c("epochs", "batch_size", "learning_rate", "lr_schedule", "patience",
                       "min_delta", "min_epochs", "ema_decay", "early_stopping", "group_penalty",
                       "balance")
history_names <- c("epoch", "train_loss", "valid_loss", "learning_rate")
member_field_names <- c("network", "history", "best_epoch", "epochs_run", "n_train",
                        "validation_rows", "lp_center", "baseline", "loss_reference",
                        "fitted_values")

# A single whole number of at least `min`, as counts of rows, epochs and columns are.
is_count <- function(v, min = 0) {
  is.numeric(v) && length(v) == 1L && !is.na(v) && v >= min && v == round(v)
}

# A field that fails its check is a fault of the package, not of the user's call.
check_fit_field <- function(ok, field, expected) {
  if (!isTRUE(ok)) {
    cli::cli_abort("A fit's {.field {field}} must be {expected}.", class = "tessarok_invalid_fit",
                   .internal = TRUE, call = NULL)
  }
}

# fitted() and residuals() work without the data, as R users expect: the fit keeps what they
# need, a few values per row (each network's training predictions, the response and the case
# weights), never the predictors. `x` is the standardised design the network was trained on.
add_training_summaries <- function(fit, x, data) {
  member <- fit$members[[1L]]
  if (fit$family == "cox") {
    member <- add_cox_baseline(fit, member, x, data$response, data$offsets, data$grouping,
                               data$weights)
  }
  member$fitted_values <- training_predictions(fit, member, x, data$offsets,
                                               data$grouping$index)
  fit$members[[1L]] <- member
  fit
}

# Cox networks keep the centre of the training linear predictors and a Breslow baseline hazard,
# so that predictions give linear predictors comparable to coxph() and survival curves.
add_cox_baseline <- function(fit, member, x, response, offsets, grouping, weights) {
  raw <- predict_native(member$network, x, fit$options, offset = offsets %||% empty_matrix(),
                        group_index = grouping$index)[, 1L]
  w <- weights %||% rep(1, length(raw))
  member$lp_center <- sum(w * raw) / sum(w)
  member$baseline <- breslow_baseline(response, raw - member$lp_center, weights)
  member$loss_reference <- cox_loss_reference(response, offsets, weights,
                                              member$validation_rows, fit$settings$batch_size)
  member
}

# A fit in the current form, whatever version of tessarok saved it; every method starts here.
# Earlier versions kept one network's fields at the top level (an ensemble, its first network's
# there as well, its members in `members` and the class "tessarok_ensemble"): such fits are read
# into the current form, so they still predict, print and plot.
checked_fit <- function(object, arg = "object") {
  if (!inherits(object, "tessarok")) {
    abort_arg("{.arg {arg}} must be a fit returned by {.fn tessarok}, not {.obj_type_friendly {object}}.")
  }
  earlier_ensemble <- inherits(object, "tessarok_ensemble")
  if (!is.null(object$ensemble$size) && !earlier_ensemble) return(object)
  own <- function(fields) fields[intersect(member_field_names, names(fields))]
  members <- if (earlier_ensemble) lapply(object$members, own) else list(own(unclass(object)))
  fit <- unclass(object)[setdiff(names(object), c(member_field_names, "members", "ensemble"))]
  fit$members <- members
  fit$ensemble <- list(size = length(members), bag = isTRUE(object$ensemble$bag),
                       seeds = object$ensemble$seeds)
  # An earlier ensemble kept only the average of its networks' fitted values.
  if (earlier_ensemble) fit$fitted_values <- object$fitted_values
  structure(fit, class = setdiff(class(object), "tessarok_ensemble"))
}
