#' Fitted values and residuals of a fit
#'
#' `fitted()` gives the predictions for the rows the fit was fitted to (validation rows
#' included), exactly as [predict.tessarok()] gives them for that data (for several networks,
#' the average of theirs); `residuals()` compares
#' them with the response. Both work from values kept in the fit: the predictions, the
#' response and the case weights, a few numbers per row.
#'
#' `fitted()` returns, by family:
#' * gaussian, poisson: the predicted means (a matrix for several outputs);
#' * binomial: the probability of the second level (the event), as [stats::glm()] does;
#' * multinomial: a matrix of class probabilities, one column per level;
#' * cox: the linear predictor, centred as `predict(type = "lp")` reports it;
#' * discrete_survival: the survival probabilities at the times of the time grid.
#'
#' Residual types follow [stats::residuals.glm()] and [survival::residuals.coxph()], with the
#' case weights of the fit as prior weights:
#' * `"response"`: `y - mu`; for multinomial fits the matrix of class indicators minus the class
#'   probabilities (the only type there).
#' * `"pearson"`: `(y - mu) * sqrt(w / V(mu))` with `V(mu)` = 1, `mu (1 - mu)` and `mu` for
#'   gaussian, binomial and poisson fits.
#' * `"deviance"`: the signed square root of the weighted unit deviance of each row, the default
#'   of these three families.
#' * `"martingale"` (the default of Cox fits): the event indicator minus the cumulative hazard
#'   of the row at its time, from the Breslow baseline of the fit; `"deviance"` transforms it as
#'   [survival::residuals.coxph()] does. Case weights do not scale Cox residuals. A fit of
#'   several networks uses the average of their cumulative hazards at each row's time.
#'
#' Discrete-time survival fits have no residuals: their predictions are survival curves on a
#' time grid rather than one value to compare the response with.
#'
#' @param object A fit returned by [tessarok()].
#' @param type The type of residual; `NULL` gives the default of the family.
#' @param ... Not used; must be empty.
#' @return A numeric vector with one value per training row, or a matrix with one row per
#'   training row.
#' @examples
#' set.seed(1)
#' fit <- tessarok(mpg ~ wt + hp, data = mtcars, hidden = 8, epochs = 30, validation = 0)
#' head(fitted(fit))
#' head(residuals(fit, type = "response"))
#' @name tessarok-residuals
NULL

#' @rdname tessarok-residuals
#' @export
fitted.tessarok <- function(object, ...) {
  local_user_frame()
  check_dots_known(dots_names(...), character(0), "fitted", topic = "tessarok::fitted.tessarok")
  object <- checked_fit(object)
  object$fitted_values %||% average_of(lapply(object$members, `[[`, "fitted_values"))
}

#' @rdname tessarok-residuals
#' @export
residuals.tessarok <- function(object, type = NULL, ...) {
  local_user_frame()
  check_dots_known(dots_names(...), "type", "residuals", topic = "tessarok::fitted.tessarok")
  object <- checked_fit(object)
  family <- object$family
  entry <- family_of(family)
  types <- entry$residual_types
  if (!length(types)) {
    abort_arg(c("{.fn residuals} is not defined for {.val {family}} fits: they predict survival curves on a time grid, not one value per row.",
                i = "Use {.code fitted(fit)} or {.code predict(fit, data, times = ...)} to compare the curves with the data."))
  }
  type <- type %||% types[[1L]]
  if (!is.character(type) || length(type) != 1L || !type %in% types) {
    abort_arg(c("{.arg type} must be {.or {.val {types}}} for a {family} fit.",
                x = "It is {.val {type}}."))
  }
  entry$residuals(object, type)
}

# The residuals of the families glm() also has, with glm's variance functions and unit
# deviances (multinomial fits have the response residuals only).
glm_residuals <- function(object, type) {
  entry <- family_of(object$family)
  mu <- fitted(object)
  y <- entry$numeric_response(object$response, object$outcome$levels)
  if (type == "response") return(y - mu)
  # Matrices of several outputs take the weight of their row in every column.
  w <- object$case_weights %||% 1
  switch(type,
    pearson = (y - mu) * sqrt(w / entry$variance(mu)),
    deviance = sign(y - mu) * sqrt(w * entry$unit_deviance(y, mu))
  )
}

# y log(y / mu) of the unit deviances, 0 where y is 0.
y_log_ratio <- function(y, mu) ifelse(y > 0, y * log(y / mu), 0)

# Martingale residuals: events minus the cumulative hazard at each row's own time. Each
# network's is its Breslow baseline times the risk of its centred linear predictor (its fitted
# value); the fit's is their average, as its survival curves average the networks' curves.
cox_residuals <- function(object, type) {
  response <- object$response
  if (any(vapply(object$members, function(m) is.null(m$fitted_values), logical(1)))) {
    abort_arg(c("This Cox fit was saved by an earlier version of tessarok, which kept too little to compute its residuals.",
                i = "Refit it with this version."))
  }
  cumulative_hazard <- function(member) {
    baseline <- member$baseline
    at_own_time <- c(0, baseline$cumhaz)[findInterval(response[, "time"], baseline$time) + 1L]
    exp(member$fitted_values) * at_own_time
  }
  status <- response[, "status"]
  martingale <- status - average_of(lapply(object$members, cumulative_hazard))
  if (type == "martingale") return(martingale)
  log_term <- ifelse(status > 0, status * log(status - martingale), 0)
  sign(martingale) * sqrt(-2 * (martingale + log_term))
}

# What fitted() returns for one network: its prediction for the training rows, taken through the
# path of predict() so that the two agree to the last bit.
training_predictions <- function(fit, member, x, offsets, groups) {
  entry <- family_of(fit$family)
  values <- member_prediction(member, fit, x, offsets, groups, entry$fitted_type, times = NULL)
  entry$fitted(values, fit)
}
