# The family table: everything that differs from one family to the next, one entry per family.
# Methods never test a family's name; they ask its entry (family_of()) for a value or a step.
# Adding a family is adding an entry here (and, if its output or loss is new, a mode of the
# native routines: see CONTRIBUTING.md). The steps an entry holds call helpers that serve
# several families (R/survival.R, R/balance.R, R/count_scale.R, R/training_loss.R, ...).

# One family's entry. The arguments without defaults every family must give; the others are
# the common case, which an entry overrides where it differs. (The defaults that are functions
# are made in this function's frame, where `predict` is the argument: they call
# stats::predict() by its full name. Steps defined in files collated after this one, such as
# the linear models of R/linear_blend.R, are wrapped in a function, which finds them when it
# runs.)
#
# What the family is
# - `link`: the link of the network's output in glm's words; `glm`: whether glm() has the family
#   (with that link), so that its family object is taken for `family`.
# - `output_code`: the output activation of the native routines (the inverse link) and, in
#   training, the loss that goes with it; `survival_variant`: the survival objective.
# - `survival`: a Surv() response, a time grid and events to learn from.
# - `standardised`: the response is fitted standardised; offsets and group terms are on that
#   scale. `counts`: the response is counts, fitted divided by a power of two (R/count_scale.R).
# - `partial_likelihood`: trained on the Cox partial likelihood: each network keeps the centre
#   of its linear predictors and a Breslow baseline hazard, its survival curves change at the
#   baseline's event times, and losses formed within risk sets are shown relative to the model
#   without predictors (R/loss_scale.R).
# - `cbind_counts`: glm() reads a two-column cbind() response as successes and failures, which
#   is refused (R/formula_specials.R).
# The response
# - `check_response(response, arg, need)`: stops when the response cannot be modelled;
#   `need(ok, expected)` stops with the common message.
# - `encode(response, weights, time_grid)`: the target matrix `y` the native routine reads and
#   the `outcome` predictions need, and for survival families the time grid and the censoring
#   survival at its times.
# - `numeric_response(response, levels)`: the response on the scale of the fitted values.
# - `output_width(outcome, time_grid)`: the number of outputs of the network.
# - `outcome_ok(outcome)`, `outcome_expected`: the check of a fit's outcome, and what it says.
# - `output_labels(fit)`: what each output of the network stands for (R/group_terms.R).
# Training
# - `marginal(target, response, offsets, w)`: the output of the model without predictors.
# - `loss_label`: the training loss in words; `loss(target, eta, y, w)`: the R copy of that loss
#   (R/training_loss.R). A loss that is a weighted mean over rows is given as
#   `row_loss(target, eta, y, w)`, list(loss, weight) per row, from which `loss` is made (the
#   linear blend compares networks row by row). `perfect_row_loss(y)`: the least loss of each
#   row, or NULL for 0.
# - `balance_shift(eta, y, w)`: the shift of the output bias that restores the balance property
#   (R/balance.R), or NULL for a family without it.
# - `linear_model(design, y, w, offsets, target)`: the family's linear model fitted by R's own
#   fitter, as a (1 + columns) x outputs coefficient matrix, which each network is blended with
#   (R/linear_blend.R), or NULL for a family without one. `target` is the encoded response (the
#   discrete-time model reads its time grid).
#   `linear_coefficients(n_columns, n_outputs)`: how many coefficients that model fits on a
#   design of `n_columns` columns (its column of ones included), which is what its fit costs.
# Predictions
# - `prediction_types`: the types of predict(), its default first.
# - `predict(run, member, object, type, times)`: one network's values of `type` on the scale
#   they are averaged on; `run(output_code)` gives the network's outputs with that activation,
#   and `run()` its outputs before their activation.
# - `present(object, values, type)`: averaged values in the form predict() returns.
# - `fitted_type`, `fitted(values, fit)`: the type fitted() gives, and its form.
# - `residual_types`: those of residuals(), its default first (none: residuals are refused);
#   `residuals(object, type)`; `variance(mu)` and `unit_deviance(y, mu)` as glm's families.
# Other packages
# - `explainer_type`: the kind of model explainers see; `explainer_yhat(model, newdata, ...)`
#   their prediction, or NULL where there is no single value to explain.
# - `parsnip_mode`, `parsnip_models`: the parsnip mode and models the engine serves it in.
new_family <- function(name, link, output_code, loss_label, check_response, encode,
                       output_width, outcome_ok, outcome_expected, prediction_types,
                       predict, present, fitted_type, parsnip_mode,
                       glm = FALSE, survival_variant = survival_variants[["cox"]],
                       survival = FALSE, standardised = FALSE, counts = FALSE,
                       partial_likelihood = FALSE, cbind_counts = FALSE,
                       numeric_response = function(response, levels) response,
                       output_labels = function(fit) rep("y", fit$n_outputs),
                       marginal = function(target, response, offsets, w) {
                         rep(0, target$n_outputs)
                       },
                       row_loss = NULL,
                       loss = function(target, eta, y, w) {
                         rows <- row_loss(target, eta, y, w)
                         weighted_row_mean(rows$loss, rows$weight)
                       },
                       perfect_row_loss = NULL, balance_shift = NULL, linear_model = NULL,
                       linear_coefficients = function(n_columns, n_outputs) n_columns * n_outputs,
                       fitted = function(values, fit) values,
                       residual_types = character(0),
                       residuals = function(object, type) glm_residuals(object, type),
                       variance = NULL, unit_deviance = NULL,
                       explainer_type = "regression",
                       explainer_yhat = function(model, newdata, ...) {
                         stats::predict(model, newdata, ...)
                       },
                       parsnip_models = "mlp") {
  list(name = name, link = link, glm = glm, output_code = output_code,
       survival_variant = survival_variant, survival = survival, standardised = standardised,
       counts = counts, partial_likelihood = partial_likelihood, cbind_counts = cbind_counts,
       check_response = check_response, encode = encode, numeric_response = numeric_response,
       output_width = output_width, outcome_ok = outcome_ok, outcome_expected = outcome_expected,
       output_labels = output_labels, marginal = marginal, loss_label = loss_label, loss = loss,
       row_loss = row_loss, perfect_row_loss = perfect_row_loss, balance_shift = balance_shift,
       linear_model = linear_model, linear_coefficients = linear_coefficients,
       prediction_types = prediction_types, predict = predict, present = present,
       fitted_type = fitted_type, fitted = fitted, residual_types = residual_types,
       residuals = residuals, variance = variance, unit_deviance = unit_deviance,
       explainer_type = explainer_type, explainer_yhat = explainer_yhat,
       parsnip_mode = parsnip_mode, parsnip_models = parsnip_models)
}

# The response check of both survival families.
check_survival_response <- function(response, arg, need) {
  need(inherits(response, "Surv"), "a {.cls Surv} response, e.g. {.code Surv(time, status)}")
  if (sum(response[, "status"]) == 0) abort_arg("{.arg {arg}} has no events; a survival model needs at least one.")
}

# The regression families name their outputs after the response's columns (one unnamed output
# for a vector); a Poisson fit predicts the counts divided by their scale (see scaled_counts()).
family_table <- list(
  gaussian = new_family(
    "gaussian", link = "identity", glm = TRUE, output_code = output_codes[["identity"]],
    linear_model = function(design, y, w, offsets, target) {
      gaussian_coefficients(design, y, w, offsets)
    },
    standardised = TRUE,
    loss_label = "mean squared error of the standardised response",
    check_response = function(response, arg, need) {
      need(is.numeric(response) && !inherits(response, "Surv"), "a numeric response")
    },
    encode = function(response, weights, time_grid) {
      y <- as.matrix(response)
      # Training on a standardised response keeps the output scale near 1 whatever the units.
      center <- colMeans(y)
      scale <- apply(y, 2L, stats::sd)
      # One row has no standard deviation (NA); an infinite one is refused by
      # check_response_scaling().
      scale[is.na(scale) | scale == 0] <- 1
      list(y = sweep(sweep(y, 2L, center, "-"), 2L, scale, "/"),
           outcome = list(center = center, scale = scale, names = colnames(response)))
    },
    output_width = function(outcome, time_grid) max(1L, length(outcome$names)),
    outcome_ok = function(outcome) {
      is.numeric(outcome$center) && is.numeric(outcome$scale) &&
        length(outcome$center) == max(1L, length(outcome$names)) &&
        length(outcome$scale) == length(outcome$center)
    },
    outcome_expected = "a list with the centre and scale of each output",
    output_labels = function(fit) fit$outcome$names %||% "y",
    row_loss = function(target, eta, y, w) list(loss = rowSums((y - eta)^2), weight = w),
    balance_shift = function(eta, y, w) colSums(w * (y - eta)) / sum(w),
    prediction_types = c("numeric", "link"),
    predict = function(run, member, object, type, times) unscale_response(run(), object$outcome),
    present = function(object, values, type) as_output(values, object$outcome$names),
    fitted_type = "numeric",
    fitted = function(values, fit) as_output(values, fit$outcome$names),
    residual_types = c("deviance", "pearson", "response"),
    variance = function(mu) 1,
    unit_deviance = function(y, mu) (y - mu)^2,
    parsnip_mode = "regression"
  ),

  binomial = new_family(
    "binomial", link = "logit", glm = TRUE, output_code = output_codes[["sigmoid"]],
    linear_model = function(design, y, w, offsets, target) {
      binomial_coefficients(design, y, w, offsets)
    },
    cbind_counts = TRUE,
    loss_label = "binary cross-entropy",
    check_response = function(response, arg, need) {
      need((is.factor(response) || (is.numeric(response) && is.null(dim(response)))) &&
             !inherits(response, "Surv"),
           "a two-level factor or a numeric vector of values in [0, 1]")
      if (is.factor(response) && nlevels(droplevels(response)) > 2L) {
        abort_arg(c("{.arg family} {.val binomial} needs a response with two classes; {.arg {arg}} has {nlevels(droplevels(response))}.",
                    i = "Use {.code family = \"multinomial\"} for more classes."))
      }
      if (is.numeric(response) && any(response < 0 | response > 1)) {
        abort_arg("{.arg family} {.val binomial} needs numeric responses in [0, 1]; {.arg {arg}} has values outside.")
      }
      if (is.numeric(response) && length(unique(response)) < 2L) {
        abort_arg("{.arg {arg}} has a single value ({.val {response[1]}}); a classifier needs two classes.")
      }
    },
    encode = function(response, weights, time_grid) {
      # Unused levels are dropped so that the second class present is the "success".
      if (is.factor(response)) response <- droplevels(response)
      levels <- if (is.factor(response)) levels(response) else c("0", "1")
      list(y = matrix(as.numeric(event_indicator(response, levels)), ncol = 1L),
           outcome = list(levels = levels))
    },
    # The event indicator, or the fraction given.
    numeric_response = function(response, levels) event_indicator(response, levels),
    output_width = function(outcome, time_grid) 1L,
    outcome_ok = function(outcome) is.character(outcome$levels) && length(outcome$levels) == 2L,
    outcome_expected = "a list with the two class levels",
    marginal = function(target, response, offsets, w) {
      stats::qlogis(clamp_start_share(stats::weighted.mean(target$y[, 1L], w)))
    },
    row_loss = function(target, eta, y, w) {
      p <- clamp_loss_probability(stats::plogis(eta[, 1L]))
      list(loss = -(y[, 1L] * log(p) + (1 - y[, 1L]) * log(1 - p)), weight = w)
    },
    # Fractional responses leave a loss above 0 however well the network fits.
    perfect_row_loss = function(y) -(x_log_x(y[, 1L]) + x_log_x(1 - y[, 1L])),
    balance_shift = function(eta, y, w) {
      shifts <- softmax_shift(cbind(0, eta), cbind(1 - y, y), w)
      shifts[2L] - shifts[1L]
    },
    prediction_types = c("class", "prob", "link"),
    predict = function(run, member, object, type, times) {
      if (type == "link") return(run())
      p <- run(object$options$output_code)
      cbind(1 - p[, 1L], p[, 1L])
    },
    present = function(object, values, type) present_classes(values, object$outcome$levels, type),
    # The probability of the second level (the event), as glm() gives it.
    fitted_type = "prob",
    fitted = function(values, fit) values[, 2L],
    residual_types = c("deviance", "pearson", "response"),
    variance = function(mu) mu * (1 - mu),
    unit_deviance = function(y, mu) 2 * (y_log_ratio(y, mu) + y_log_ratio(1 - y, 1 - mu)),
    # Explainers take the probability of the second level (the event) for two classes.
    explainer_type = "classification",
    explainer_yhat = function(model, newdata, ...) {
      predict(model, newdata, type = "prob", ...)[[2L]]
    },
    parsnip_mode = "classification"
  ),

  multinomial = new_family(
    "multinomial", link = "logit", output_code = output_codes[["softmax"]],
    linear_model = function(design, y, w, offsets, target) {
      multinom_coefficients(design, y, w, offsets, seen = colSums(target$y) > 0)
    },
    # The first class's logits are 0.
    linear_coefficients = function(n_columns, n_outputs) n_columns * (n_outputs - 1L),
    loss_label = "categorical cross-entropy",
    check_response = function(response, arg, need) {
      need(is.factor(response), "a factor response")
    },
    encode = function(response, weights, time_grid) {
      levels <- levels(response)
      list(y = class_indicators(response, levels), outcome = list(levels = levels))
    },
    numeric_response = function(response, levels) {
      indicators <- class_indicators(response, levels)
      colnames(indicators) <- levels
      indicators
    },
    output_width = function(outcome, time_grid) length(outcome$levels),
    outcome_ok = function(outcome) is.character(outcome$levels) && length(outcome$levels) >= 2L,
    outcome_expected = "a list with the class levels",
    output_labels = function(fit) fit$outcome$levels,
    marginal = function(target, response, offsets, w) {
      logits <- log(clamp_start_share(colSums(target$y * w) / sum(w)))
      logits - mean(logits)
    },
    row_loss = function(target, eta, y, w) {
      list(loss = -rowSums(y * log(clamp_loss_probability(softmax_rows(eta)))), weight = w)
    },
    balance_shift = function(eta, y, w) softmax_shift(eta, y, w),
    prediction_types = c("class", "prob", "link"),
    predict = function(run, member, object, type, times) {
      if (type == "link") return(run())
      run(object$options$output_code)
    },
    present = function(object, values, type) present_classes(values, object$outcome$levels, type),
    fitted_type = "prob",
    fitted = function(values, fit) {
      colnames(values) <- fit$outcome$levels
      values
    },
    # Class indicators minus the class probabilities.
    residual_types = "response",
    explainer_type = "multiclass",
    explainer_yhat = function(model, newdata, ...) {
      as.matrix(predict(model, newdata, type = "prob", ...))
    },
    parsnip_mode = "classification"
  ),

  poisson = new_family(
    "poisson", link = "log", glm = TRUE, output_code = output_codes[["exp"]], counts = TRUE,
    linear_model = function(design, y, w, offsets, target) {
      poisson_glm_coefficients(design, y, w, offsets)
    },
    loss_label = "Poisson negative log-likelihood (without log(y!))",
    check_response = function(response, arg, need) {
      need(is.numeric(response) && !inherits(response, "Surv"), "a numeric response of counts")
      if (any(response < 0)) abort_arg("{.arg family} {.val poisson} needs a response of non-negative counts; {.arg {arg}} has negative values.")
    },
    encode = function(response, weights, time_grid) {
      list(y = as.matrix(response) + 0, outcome = list(names = colnames(response)))
    },
    output_width = function(outcome, time_grid) max(1L, length(outcome$names)),
    outcome_ok = function(outcome) {
      is.numeric(outcome$scale) && length(outcome$scale) == 1L && outcome$scale > 0
    },
    outcome_expected = "a list with the positive scale of the counts",
    marginal = function(target, response, offsets, w) {
      exposure <- if (is.null(offsets)) matrix(1, nrow(target$y), ncol(target$y)) else exp(offsets)
      # The floor is for a column without counts only: with an offset, a rate of 1e-9 per unit
      # of exposure is as good a start as any (the counts themselves are scaled near 1).
      rate <- colSums(target$y * w) / colSums(exposure * w)
      log(ifelse(rate > 0, rate, 1e-6))
    },
    row_loss = function(target, eta, y, w) {
      mu <- poisson_mean(eta)
      list(loss = rowSums(mu - y * log(pmax(mu, poisson_rate_floor))), weight = w)
    },
    # The loss omits log(y!), so a perfect fit leaves the rest of the likelihood's terms.
    perfect_row_loss = function(y) rowSums(y - x_log_x(y)),
    balance_shift = function(eta, y, w) {
      vapply(seq_len(ncol(eta)), function(k) poisson_shift(eta[, k], y[, k], w), numeric(1))
    },
    prediction_types = c("numeric", "link"),
    predict = function(run, member, object, type, times) {
      if (type == "link") return(run() + log(object$outcome$scale))
      run(output_codes[["exp"]]) * object$outcome$scale
    },
    present = function(object, values, type) as_output(values, object$outcome$names),
    fitted_type = "numeric",
    fitted = function(values, fit) as_output(values, fit$outcome$names),
    residual_types = c("deviance", "pearson", "response"),
    variance = function(mu) mu,
    unit_deviance = function(y, mu) 2 * (y_log_ratio(y, mu) - (y - mu)),
    parsnip_mode = "regression", parsnip_models = c("mlp", "poisson_reg")
  ),

  cox = new_family(
    "cox", link = "log", output_code = output_codes[["survival"]],
    linear_model = function(design, y, w, offsets, target) {
      coxph_coefficients(design, y, w, offsets)
    },
    survival = TRUE, partial_likelihood = TRUE,
    loss_label = "negative log partial likelihood per event",
    check_response = check_survival_response,
    encode = function(response, weights, time_grid) {
      list(y = cbind(time = response[, "time"], status = response[, "status"]),
           outcome = list(), time_grid = time_grid %||% default_time_grid(response))
    },
    output_width = function(outcome, time_grid) 1L,
    outcome_ok = function(outcome) TRUE,
    outcome_expected = "a list",
    row_loss = function(target, eta, y, w) {
      cox_event_losses(eta[, 1L], y[, "time"], y[, "status"], w)
    },
    prediction_types = c("lp", "risk", "survival", "link"),
    predict = function(run, member, object, type, times) {
      lp <- run()[, 1L] - member$lp_center
      switch(type, lp = , link = lp, risk = exp(lp),
             survival = cox_survival(member$baseline, exp(lp), times %||% object$time_grid))
    },
    present = function(object, values, type) values,
    # The linear predictor, centred as predict(type = "lp") reports it.
    fitted_type = "lp",
    residual_types = c("martingale", "deviance"),
    residuals = function(object, type) cox_residuals(object, type),
    # An explainer needs a prediction function of the user's (e.g. the risk).
    explainer_yhat = NULL,
    parsnip_mode = "censored regression"
  ),

  discrete_survival = new_family(
    "discrete_survival", link = "logit", output_code = output_codes[["survival"]],
    survival_variant = survival_variants[["discrete_time"]], survival = TRUE,
    loss_label = "IPCW Brier score averaged over the time grid",
    check_response = check_survival_response,
    # `weights` enter the Kaplan-Meier estimate of the censoring distribution.
    encode = function(response, weights, time_grid) {
      grid <- time_grid %||% default_time_grid(response)
      censoring <- censoring_survival(response, weights)
      list(y = cbind(time = response[, "time"], status = response[, "status"],
                     censoring = censoring$at_own_time),
           outcome = list(), time_grid = grid, grid_censoring_survival = censoring$at(grid))
    },
    output_width = function(outcome, time_grid) length(time_grid),
    outcome_ok = function(outcome) TRUE,
    outcome_expected = "a list",
    output_labels = function(fit) format(fit$time_grid, trim = TRUE),
    # The discrete hazards of the Kaplan-Meier curve: with many intervals, hazards of 0.5 each
    # would start very far off.
    marginal = function(target, response, offsets, w) {
      km <- survival::survfit(survival::Surv(response[, "time"], response[, "status"]) ~ 1,
                              weights = w)
      at_grid <- c(1, km$surv)[findInterval(target$time_grid, km$time) + 1L]
      before <- c(1, utils::head(at_grid, -1L))
      stats::qlogis(clamp_start_share(ifelse(before > 0, 1 - at_grid / before, 1)))
    },
    row_loss = function(...) discrete_brier_row_loss(...),
    linear_model = function(design, y, w, offsets, target) {
      discrete_hazard_coefficients(design, y, w, offsets, target)
    },
    # An intercept for each interval, the slopes shared by all.
    linear_coefficients = function(n_columns, n_outputs) n_columns - 1L + n_outputs,
    prediction_types = c("survival", "link"),
    predict = function(run, member, object, type, times) {
      if (type == "link") return(run())
      # The sigmoid of the logit hazards, the output of each grid interval.
      hazards <- run(output_codes[["sigmoid"]])
      step_survival(grid_survival(hazards), object$time_grid, times %||% object$time_grid)
    },
    present = function(object, values, type) {
      if (type == "link") colnames(values) <- format(object$time_grid, trim = TRUE)
      values
    },
    # The survival probabilities at the times of the time grid; their curves have no residuals.
    fitted_type = "survival",
    explainer_yhat = NULL,
    parsnip_mode = "censored regression"
  )
)

families <- names(family_table)

# The entry of the family named `family`, one of `families`.
family_of <- function(family) family_table[[family]]

is_survival_family <- function(family) family_of(family)$survival

# The glm families tessarok fits, with the link glm() names for each.
glm_family_links <- function() {
  glm_families <- Filter(function(entry) entry$glm, family_table)
  vapply(glm_families, `[[`, character(1), "link")
}

# The parsnip models the engine serves, their modes, and the families that belong to each mode,
# in the order of the table. A mode of a single family fixes it; in the others the response
# decides, as in tessarok().
engine_models <- function() {
  models <- list()
  for (entry in family_table) {
    for (model in entry$parsnip_models) {
      if (is.null(models[[model]])) models[[model]] <- list()
      mode <- entry$parsnip_mode
      models[[model]][[mode]] <- c(models[[model]][[mode]], entry$name)
    }
  }
  models
}
