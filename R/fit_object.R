# The fit object. A fit is k >= 1 networks that share one preparation: the blueprint, the family,
# the encoding and scaling of the predictors, the settings and the response. A single network is
# the case k = 1, so every method has one body for any k. Shared fields sit at the top level;
# what each network has of its own (its parameters, its run, its Cox baseline, its fitted
# values) sits in `members`. new_tessarok_fit() builds a fit from its parts and checks each
# field, so that a fit that predict(), print() and the other methods rely on cannot be built
# half right; checked_fit() reads fits saved by earlier versions into the same form and checks
# the same fields again before any method uses a fit, which may have been altered since.

new_tessarok_fit <- function(members, options, family, outcome, hidden, dropout, n_inputs,
                             n_outputs, settings, encoder, scaling, groups, offset, time_grid,
                             blueprint, response, case_weights, ensemble) {
  fit <- hardhat::new_model(
    members = members, options = options, family = family, outcome = outcome, hidden = hidden,
    dropout = dropout, n_inputs = n_inputs, n_outputs = n_outputs, settings = settings,
    encoder = encoder, scaling = scaling, groups = groups, offset = offset,
    time_grid = time_grid, blueprint = blueprint, response = response,
    case_weights = case_weights, ensemble = ensemble, class = "tessarok"
  )
  check_fit_fields(fit, invalid_fit_field, summarised = FALSE)
  fit
}

# One network of a fit: its model list, its run and what the fit computed from it.
new_member <- function(network, history, best_epoch, epochs_run, n_train, validation_rows,
                       linear = NULL) {
  list(network = network, history = history, best_epoch = best_epoch, epochs_run = epochs_run,
       n_train = n_train, validation_rows = validation_rows, linear = linear)
}

# The one check of a fit's fields, for a fit of any number of networks: at construction, where a
# fault is the package's, and before every method uses a fit, which may have been altered or
# damaged since (a fit is a plain list). Fields are checked in an order in which each check can
# rely on those before it, so that the first fault found is the one reported, through
# `fault(field, expected)`. A check that cannot even be evaluated on a damaged field fails.
# A fit under construction has no training summaries yet (`summarised` FALSE): the Cox
# baseline and the fitted values are added to it afterwards (add_training_summaries()).
check_fit_fields <- function(fit, fault, summarised = TRUE) {
  check <- function(ok, field, expected) {
    if (!isTRUE(tryCatch(ok, error = function(e) FALSE))) fault(field, expected)
  }
  family <- fit$family
  check(is.character(family) && length(family) == 1L && family %in% families,
        "family", "one of the families")
  entry <- family_of(family)
  options <- fit$options
  check(is.list(options) && identical(names(options), native_option_names) &&
          length(options$output_code) == 1L && options$output_code == entry$output_code,
        "options", paste("the native switches, with the output code of the", family, "family"))
  check(is.list(fit$outcome) && entry$outcome_ok(fit$outcome), "outcome", entry$outcome_expected)
  check(!entry$survival || (is.numeric(fit$time_grid) && length(fit$time_grid) > 0),
        "time_grid", "the time grid of a survival fit")
  n_outputs <- fit$n_outputs
  # A response of several columns has as many names; without names it has one column.
  check(is_count(n_outputs, 1) && n_outputs == entry$output_width(fit$outcome, fit$time_grid),
        "n_outputs", "the width of the output layer that the family and its outcome give")
  check(is.integer(fit$hidden) && is.numeric(fit$dropout) &&
          length(fit$dropout) == length(fit$hidden),
        "hidden", "whole numbers with one dropout rate each")
  check(numeric_bins_fit(fit$scaling$bins, fit$scaling$center), "scaling",
        "the standardised columns and the bins of those cut into bins")
  check(is_count(fit$n_inputs, 1) &&
          length(fit$scaling$center) + bin_input_count(fit$scaling) == fit$n_inputs, "n_inputs",
        "the number of standardised columns and bin inputs")
  check(is.list(fit$settings) && all(fit_setting_names %in% names(fit$settings)), "settings",
        "the training settings")
  groups <- fit$groups
  check(is.list(groups) && identical(names(groups)[1:2], c("names", "levels")) &&
          length(groups$names) == length(groups$levels) &&
          (is.null(groups$numeric) || length(groups$numeric) == length(groups$names)), "groups",
        "the group columns, their levels and whether they held numbers")
  # Fits saved before recipes could name offset columns have no `role`.
  check(is.list(fit$offset) &&
          identical(setdiff(names(fit$offset), "role"), c("formula", "column", "supplied")),
        "offset", "where the offsets come from")
  check(inherits(fit$blueprint, "hardhat_blueprint"), "blueprint", "a hardhat blueprint")
  members <- fit$members
  check(is.list(members) && length(members) >= 1L, "members", "one or more networks")
  check(is.list(fit$ensemble) && identical(fit$ensemble$size, length(members)), "ensemble",
        "the number of networks, their seeds and whether they were bagged")
  for (i in seq_along(members)) check_member(members[[i]], i, fit, check, summarised)
  check(is.null(fit$fitted_values) || fitted_values_fit(fit$fitted_values, fit), "fitted_values",
        "one value per training row and output")
}

# The checks of member `i`, through the `check` of check_fit_fields(). Every network must have
# the fit's input and output widths, hidden layers and group tables: members that differ would
# otherwise be averaged into values of no meaning (R recycles a shorter matrix).
check_member <- function(member, i, fit, check, summarised) {
  field <- function(name) paste0("members[[", i, "]]$", name)
  check(is.list(member), paste0("members[[", i, "]]"), "a network with its run")
  network <- member$network
  check(is.list(network) && identical(names(network), model_list_names), field("network"),
        "a model list of the native routine")
  check(network_widths_fit(network, fit), field("network"),
        paste0("a network with the fit's widths (inputs: ", fit$n_inputs, ", hidden layers: ",
               length(fit$hidden), ", outputs: ", fit$n_outputs, ")"))
  check(length(network$group_weights) == length(fit$groups$levels) &&
          all(vapply(network$group_weights, NROW, integer(1)) == lengths(fit$groups$levels)) &&
          all(vapply(network$group_weights, NCOL, integer(1)) == fit$n_outputs),
        field("network"), "a network with a table of group terms per group column and level")
  check(is_count(member$epochs_run, 1) && is.data.frame(member$history) &&
          identical(names(member$history), history_names) &&
          nrow(member$history) == member$epochs_run,
        field("history"), "one row per epoch run")
  check(is_count(member$best_epoch, 1) && member$best_epoch <= member$epochs_run,
        field("best_epoch"), "an epoch that ran")
  rows <- member$validation_rows
  check(is_count(member$n_train, 1) && is.numeric(rows) && !anyDuplicated(rows) &&
          all(rows >= 1 & rows <= member$n_train + length(rows)),
        field("validation_rows"), "distinct row numbers of the training data")
  check(linear_blend_fits(member$linear, fit), field("linear"),
        "NULL or a share in [0, 1] with the coefficients of the linear model it blends")
  if (summarised && family_of(fit$family)$partial_likelihood) {
    check(is.numeric(member$lp_center) && length(member$lp_center) == 1L,
          field("lp_center"), "the centre of the training linear predictors")
    check(is.data.frame(member$baseline) && all(c("time", "cumhaz") %in% names(member$baseline)),
          field("baseline"), "the baseline cumulative hazard at the event times")
  }
  check(is.null(member$fitted_values) || fitted_values_fit(member$fitted_values, fit),
        field("fitted_values"), "one value per training row and output")
  # Fits saved before the range was kept have none.
  check(link_range_fits(member$network_range, fit$n_outputs), field("network_range"),
        "the least and greatest network output on the training rows")
}

# The network's first layer reads the fit's standardised columns (through the projection when
# there is one); its dense layers are the fit's hidden layers and the output layer.
network_widths_fit <- function(network, fit) {
  layers <- length(fit$hidden) + 1L
  input <- if (fit$options$projection_dim > 0) network$proj_weights else network$weights[[1L]]
  output <- network$weights[[layers]]
  length(network$weights) == layers && length(network$biases) == layers &&
    is.matrix(input) && nrow(input) == fit$n_inputs &&
    is.matrix(output) && ncol(output) == fit$n_outputs &&
    length(network$biases[[layers]]) == fit$n_outputs
}

# Fitted values: a row per training row (of the response kept) and a column per output.
fitted_values_fit <- function(values, fit) {
  is.numeric(values) && NROW(values) == NROW(fit$response) && NCOL(values) == fit$n_outputs
}

native_option_names <- c("output_code", "residual", "gates", "interaction", "batch_norm",
                         "projection_dim")
fit_setting_names <- c("epochs", "batch_size", "learning_rate", "lr_schedule", "patience",
                       "min_delta", "min_epochs", "ema_decay", "early_stopping", "group_penalty",
                       "balance")
history_names <- c("epoch", "train_loss", "valid_loss", "learning_rate")
member_field_names <- c("network", "history", "best_epoch", "epochs_run", "n_train",
                        "validation_rows", "linear", "lp_center", "baseline", "loss_reference",
                        "fitted_values", "network_range")

# A single whole number of at least `min`, as counts of rows, epochs and columns are.
is_count <- function(v, min = 0) {
  is.numeric(v) && length(v) == 1L && !is.na(v) && v >= min && v == round(v)
}

# A field that fails its check as the fit is built is a fault of the package, not of the user's
# call.
invalid_fit_field <- function(field, expected) {
  cli::cli_abort("A fit's {.field {field}} must be {expected}.", class = "tessarok_invalid_fit",
                 .internal = TRUE, call = NULL)
}

# A fit that fails a check later was altered or damaged after it was made (by hand, or in
# saving and reading it): the user hears which field, rather than getting values of no meaning.
damaged_fit_field <- function(field, expected, arg) {
  abort_arg(c("{.arg {arg}} is a damaged fit: its {.field {field}} must be {expected}.",
              i = "Fit the model again, or read it again from where it was saved."),
            class = "tessarok_invalid_fit")
}

# fitted() and residuals() work without the data, as R users expect: the fit keeps what they
# need, a few values per row (each network's training predictions, the response and the case
# weights), never the predictors. `x` is the standardised design the network was trained on.
add_training_summaries <- function(fit, x, data) {
  member <- fit$members[[1L]]
  member$network_range <- training_link_range(member$network, x, fit$options, data$offsets,
                                              data$grouping$index)
  if (!is.null(member$linear)) {
    member$linear$range <- training_linear_range(fit$family, member$linear, x, data$offsets)
  }
  if (family_of(fit$family)$partial_likelihood) {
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
  raw <- member_link(member, network_link(member$network, x, fit$options, offsets,
                                           grouping$index), x, offsets)[, 1L]
  w <- weights %||% rep(1, length(raw))
  member$lp_center <- sum(w * raw) / sum(w)
  member$baseline <- breslow_baseline(response, raw - member$lp_center, weights)
  member$loss_reference <- cox_loss_reference(response, offsets, weights,
                                              member$validation_rows, fit$settings$batch_size)
  member
}

# A fit in the current form, whatever version of tessarok saved it, with its fields checked;
# every method starts here.
checked_fit <- function(object, arg = "object") {
  if (!inherits(object, "tessarok")) {
    abort_arg("{.arg {arg}} must be a fit returned by {.fn tessarok}, not {.obj_type_friendly {object}}.")
  }
  fit <- current_fit_form(object)
  check_fit_fields(fit, function(field, expected) damaged_fit_field(field, expected, arg))
  fit
}

# Earlier versions kept one network's fields at the top level (an ensemble, its first network's
# there as well, its members in `members` and the class "tessarok_ensemble"): such fits are read
# into the current form, so they still predict, print and plot.
current_fit_form <- function(object) {
  earlier_ensemble <- inherits(object, "tessarok_ensemble")
  if (!is.null(object$ensemble$size) && !earlier_ensemble) return(with_count_scale(object))
  own <- function(fields) fields[intersect(member_field_names, names(fields))]
  members <- if (earlier_ensemble) lapply(object$members, own) else list(own(unclass(object)))
  fit <- unclass(object)[setdiff(names(object), c(member_field_names, "members", "ensemble"))]
  fit$members <- members
  fit$ensemble <- list(size = length(members), bag = isTRUE(object$ensemble$bag),
                       seeds = object$ensemble$seeds)
  # An earlier ensemble kept only the average of its networks' fitted values.
  if (earlier_ensemble) fit$fitted_values <- object$fitted_values
  with_count_scale(structure(fit, class = setdiff(class(object), "tessarok_ensemble")))
}
