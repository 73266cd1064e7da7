# Model-agnostic explainers call generics of their own for a model's predictions and kind. These
# methods answer them for a fit, so that an explainer needs no prediction function written by
# hand; they are registered when the explainer's package is loaded, which stays optional.

# The explainers' convention: the mean of a regression, the probability of the second level (the
# event) for two classes, a matrix of class probabilities for more.
#' @exportS3Method DALEX::yhat
yhat.tessarok <- function(X.model, newdata, ...) { # nolint: object_name_linter. DALEX names it.
  local_user_frame()
  family <- checked_fit(X.model, "X.model")$family
  yhat <- family_of(family)$explainer_yhat
  if (is.null(yhat)) {
    abort_arg(c("Explainers have no default prediction for a {family} fit: its outcome is a survival curve, not a single value.",
                i = "Give the explainer a prediction function, e.g. {.code function(model, data) predict(model, data, type = \"risk\")} for a Cox fit."))
  }
  yhat(X.model, newdata, ...)
}

# The kind of model decides the explainer's default loss: root mean square error for
# regression, one minus the AUC for two classes, cross-entropy for more.
#' @exportS3Method DALEX::model_info
model_info.tessarok <- function(model, is_multiclass = FALSE, ...) {
  type <- family_of(checked_fit(model, "model")$family)$explainer_type
  structure(list(package = "tessarok", ver = as.character(utils::packageVersion("tessarok")),
                 type = type),
            class = "model_info")
}
