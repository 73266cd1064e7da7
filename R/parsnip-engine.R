# What the parsnip engine calls: the fit, which maps what parsnip hands over onto tessarok(), and
# the predictions in the layouts parsnip defines for each mode.

#' Fit and predict for the parsnip engine
#'
#' Called by parsnip for `mlp() |> set_engine("tessarok")` and
#' `poisson_reg() |> set_engine("tessarok")`; not meant to be called directly.
#' `tessarok_engine_fit()` passes the model formula, the data, the case weights and the engine
#' arguments to [tessarok()] after refusing the model arguments the network cannot honour
#' and engine families that do not belong to the mode. `tessarok_engine_predict()` returns
#' predictions in parsnip's layout for the mode.
#'
#' @param formula,data The model formula and the training rows.
#' @param weights Case weights, or `NULL`.
#' @param penalty,activation The `mlp()` (and `poisson_reg()`) arguments of the same names: the
#'   network has no weight decay and rectifier hidden layers, so only `penalty = 0` and
#'   `activation = "relu"` are accepted.
#' @param family The engine argument `family`, as [tessarok()] takes it. `poisson_reg()` fixes
#'   it to `"poisson"`.
#' @param parsnip_mode,parsnip_model The mode and the parsnip model (`"mlp"` or
#'   `"poisson_reg"`) that parsnip fits.
#' @param ... Engine arguments, passed to [tessarok()].
#' @param object A fit returned by [tessarok()].
#' @param new_data Rows to predict.
#' @param type One of `"numeric"`, `"class"`, `"prob"`, `"survival"`, `"time"`, `"linear_pred"`.
#' @param eval_time Times of the survival probabilities (`type = "survival"`).
#' @return `tessarok_engine_fit()` returns the fit; `tessarok_engine_predict()` a vector, a
#'   data frame of class probabilities, or for `"survival"` a tibble whose list column `.pred`
#'   holds one tibble of `.eval_time` and `.pred_survival` per row.
#' @keywords internal
#' @export
tessarok_engine_fit <- function(formula, data, weights = NULL, penalty = NULL, activation = NULL,
                                family = NULL, parsnip_mode, parsnip_model = "mlp", ...) {
  refuse_unhonoured_arguments(penalty, activation)
  refuse_workflow_offset_role()
  family <- engine_family(family, parsnip_model, parsnip_mode)
  # tessarok() reads a bare name that is a column of the data as that column, as glm() does:
  # parsnip's case weights go under a name no predictor has.
  .tessarok_case_weights <- weights
  tessarok(formula, data = data, weights = .tessarok_case_weights, family = family, ...)
}

refuse_unhonoured_arguments <- function(penalty, activation) {
  if (!is.null(penalty) && !identical(as.numeric(penalty), 0)) {
    abort_arg(c("{.arg penalty} must be 0 or unset with the {.val tessarok} engine: the network has no weight decay.",
                x = "It is {.val {penalty}}.",
                i = "Regularise with {.arg dropout}, or with the engine arguments {.arg ema_decay} and {.arg patience}."))
  }
  if (!is.null(activation) && !identical(activation, "relu")) {
    abort_arg(c("{.arg activation} must be {.val relu} or unset with the {.val tessarok} engine: its hidden layers are rectifiers.",
                x = "It is {.val {activation}}."))
  }
}

# A workflow hands its model the predictors and outcomes of its recipe only: columns the recipe
# gives the role "offset" stay behind, at fit and at prediction, and counts would be fitted as
# if every exposure were one. The engine sees no recipe, so it looks for the workflow's molded
# training data among the frames of workflows' own functions that called it.
refuse_workflow_offset_role <- function() {
  for (i in seq_len(sys.nframe())) {
    if (!identical(environmentName(environment(sys.function(i))), "workflows")) next
    frame <- sys.frame(i)
    mold <- if (exists("mold", envir = frame, inherits = FALSE)) get("mold", envir = frame)
    columns <- if (is.list(mold)) names(mold$extras$roles$offset)
    if (length(columns)) {
      abort_arg(c("The workflow's recipe gives {.field {columns}} the role {.val offset}, which a workflow does not pass on to its model.",
                  i = "Keep {.field {columns[1]}} a predictor in the recipe and name it with the engine argument {.code offset = \"{columns[1]}\"}: the engine then takes it as the offset, not as a predictor."))
    }
  }
}

# The family of an engine fit: the engine argument in any form tessarok() takes, if it belongs
# to the model's mode; else the mode's only family, or NULL for the response to decide.
engine_family <- function(family, model, mode) {
  allowed <- engine_models()[[model]][[mode]]
  family <- family_name(family)
  if (is.null(family)) return(if (length(allowed) == 1L) allowed)
  if (!family %in% allowed) {
    abort_arg(c("The engine argument {.arg family} must be {.or {.val {allowed}}} for {.fn {model}} in mode {.val {mode}}.",
                x = "It is {.val {family}}."))
  }
  family
}

#' @rdname tessarok_engine_fit
#' @export
tessarok_engine_predict <- function(object, new_data, type, eval_time = NULL) {
  switch(type,
    numeric = , class = predict(object, new_data, type = type),
    prob = predict(object, new_data, type = "prob"),
    survival = survival_tibble(predict(object, new_data, type = "survival", times = eval_time),
                               eval_time),
    time = restricted_mean_survival(object, new_data),
    linear_pred = {
      if (!"lp" %in% family_of(object$family)$prediction_types) {
        with_lp <- names(Filter(function(entry) "lp" %in% entry$prediction_types, family_table))
        abort_arg(c("Predictions of type {.val linear_pred} need the {.val {with_lp}} family; this network is {.val {object$family}}.",
                    i = "Predict {.val survival} or {.val time} instead."))
      }
      predict(object, new_data, type = "lp")
    }
  )
}

# parsnip's layout of survival probabilities: a list column `.pred` with, for each row, a tibble
# of the evaluation times and the probabilities of surviving past them.
survival_tibble <- function(survival, eval_time) {
  rows <- lapply(seq_len(nrow(survival)), function(i) {
    tibble::new_tibble(list(.eval_time = eval_time, .pred_survival = unname(survival[i, ])),
                       nrow = length(eval_time))
  })
  tibble::new_tibble(list(.pred = rows), nrow = length(rows))
}

# The predicted time is the restricted mean survival time: the area under the predicted
# survival curve from 0 to the last time at which the curve is estimated (the last event time
# of the training rows for Cox, the last time of `time_grid` for the discrete-time model). A
# median would be undefined for every row whose curve stays above one half; this mean exists
# for every row and falls as the risk rises, which is what concordance needs.
restricted_mean_survival <- function(object, new_data) {
  object <- checked_fit(object)
  grid <- if (family_of(object$family)$partial_likelihood) {
    # Networks fitted to bootstraps may hold different event times: the curve changes at each.
    sort(unique(unlist(lapply(object$members, function(m) m$baseline$time))))
  } else {
    object$time_grid
  }
  survival <- predict(object, new_data, type = "survival", times = grid)
  # Survival is 1 before the first time and keeps each time's value until the next.
  before_each_time <- cbind(1, survival[, -length(grid), drop = FALSE])
  drop(before_each_time %*% diff(c(0, grid)))
}

#' @rawNamespace S3method(parsnip::predict_linear_pred, "_tessarok")
`predict_linear_pred._tessarok` <- function(object, new_data, ..., increasing = TRUE) {
  # tidymodels orients linear predictors to increase with survival time, as predicted times
  # do, so that one concordance serves every model; tessarok's Cox output grows with the risk.
  lp <- NextMethod()
  if (isTRUE(increasing)) -lp else lp
}
