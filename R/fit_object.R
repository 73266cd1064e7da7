# The fit object of one network. new_tessarok_fit() builds it from its parts and checks each
# field, so that a fit that predict(), print() and the ensemble code rely on cannot be built
# half right; add_training_summaries() then adds what is computed from the fit itself.

new_tessarok_fit <- function(network, options, family, outcome, hidden, dropout, n_inputs,
                             n_outputs, settings, history, best_epoch, epochs_run, n_train,
                             validation_rows, encoder, scaling, groups, offset, time_grid,
                             blueprint) {
  is_count <- function(v, min = 0) {
    is.numeric(v) && length(v) == 1L && !is.na(v) && v >= min && v == round(v)
  }
  check_fit_field(is.list(network) && identical(names(network), model_list_names), "network",
                  "a model list of the native routine")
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
  check_fit_field(is_count(n_outputs, 1) &&
                    length(network$biases[[length(network$biases)]]) == n_outputs,
                  "n_outputs", "the width of the output layer")
  check_fit_field(is.list(settings) && all(fit_setting_names %in% names(settings)), "settings",
                  "the training settings")
  check_fit_field(is_count(epochs_run, 1) && is.data.frame(history) &&
                    identical(names(history), history_names) && nrow(history) == epochs_run,
                  "history", "one row per epoch run")
  check_fit_field(is_count(best_epoch, 1) && best_epoch <= epochs_run, "best_epoch",
                  "an epoch that ran")
  n_rows <- n_train + length(validation_rows)
  check_fit_field(is_count(n_train, 1) && is.numeric(validation_rows) &&
                    !anyDuplicated(validation_rows) &&
                    all(validation_rows >= 1 & validation_rows <= n_rows),
                  "validation_rows", "distinct row numbers of the training data")
  check_fit_field(is.list(groups) && identical(names(groups), c("names", "levels")) &&
                    length(groups$names) == length(groups$levels), "groups",
                  "the group columns and their levels")
  check_fit_field(is.list(offset) && identical(names(offset), c("formula", "column", "supplied")),
                  "offset", "where the offsets come from")
  check_fit_field(!is_survival_family(family) || (is.numeric(time_grid) && length(time_grid) > 0),
                  "time_grid", "the time grid of a survival fit")
  hardhat::new_model(
    network = network, options = options, family = family, outcome = outcome, hidden = hidden,
    dropout = dropout, n_inputs = n_inputs, n_outputs = n_outputs, settings = settings,
    history = history, best_epoch = best_epoch, epochs_run = epochs_run, n_train = n_train,
    validation_rows = validation_rows, encoder = encoder, scaling = scaling, groups = groups,
    offset = offset, time_grid = time_grid, blueprint = blueprint, class = "tessarok"
  )
}

native_option_names <- c("output_code", "residual", "gates", "interaction", "batch_norm",
                         "projection_dim")
fit_setting_names <- c("epochs", "batch_size", "learning_rate", "lr_schedule", "patience",
                       "min_delta", "min_epochs", "ema_decay", "early_stopping", "group_penalty")
history_names <- c("epoch", "train_loss", "valid_loss", "learning_rate")

# A field that fails its check is a fault of the package, not of the user's call.
check_fit_field <- function(ok, field, expected) {
  if (!isTRUE(ok)) {
    cli::cli_abort("A fit's {.field {field}} must be {expected}.", class = "tessarok_invalid_fit",
                   .internal = TRUE, call = NULL)
  }
}

# fitted() and residuals() work without the data, as R users expect: the fit keeps what they
# need, a few values per row (the training predictions, the response and the case weights),
# never the predictors. `x` is the standardised design the network was trained on.
add_training_summaries <- function(fit, x, data) {
  if (fit$family == "cox") {
    fit <- add_cox_baseline(fit, x, data$response, data$offsets, data$grouping, data$weights)
  }
  fit$fitted_values <- training_predictions(fit, x, data$offsets, data$grouping$index)
  fit$response <- data$response
  fit$case_weights <- data$weights
  fit
}

# Cox fits keep the centre of the training linear predictors and a Breslow baseline hazard, so
# that predictions give linear predictors comparable to coxph() and survival curves.
add_cox_baseline <- function(fit, x, response, offsets, grouping, weights) {
  raw <- predict_native(fit$network, x, fit$options, offset = offsets %||% empty_matrix(),
                        group_index = grouping$index)[, 1L]
  w <- weights %||% rep(1, length(raw))
  fit$lp_center <- sum(w * raw) / sum(w)
  fit$baseline <- breslow_baseline(response, raw - fit$lp_center, weights)
  fit$loss_reference <- cox_loss_reference(response, offsets, weights, fit$validation_rows,
                                           fit$settings$batch_size)
  fit
}
