# The generics that R users call on lm(), glm() and coxph() fits out of habit. Those a fit of
# networks can answer, it answers; the others refuse by name and say what to use instead, where
# R would otherwise stop with "no applicable method" or, for coef(), quietly return NULL.

#' Model generics of lm, glm and coxph fits
#'
#' `nobs()` gives the number of rows a fit was fitted to (those of positive case weight, as for
#' [stats::glm()]). The generics that read a model's coefficients and their standard errors,
#' or its likelihood and count of parameters, have no meaning for networks stopped early and
#' blended: `coef()`, `vcov()`, `confint()`, `logLik()`, `AIC()`, `BIC()` and `anova()` stop
#' with an error that says what to use instead, as do `terms()` and `model.frame()` (a fit keeps
#' how it prepares its predictors, not its data) and `survfit()` and `concordance()` of the
#' survival package, whose answers for a fit come from [predict()].
#'
#' @param object,formula,x A fit returned by [tessarok()].
#' @param parm,level,k,... Not used.
#' @return `nobs()`: an integer.
#' @examples
#' set.seed(1)
#' fit <- tessarok(mpg ~ wt + hp, data = mtcars, hidden = 8, epochs = 20, validation = 0)
#' nobs(fit)
#' try(coef(fit))
#' @name tessarok-generics
NULL

#' @rdname tessarok-generics
#' @export
nobs.tessarok <- function(object, ...) {
  local_user_frame()
  object <- checked_fit(object)
  weights <- object$case_weights
  if (is.null(weights)) NROW(object$response) else sum(weights != 0)
}

#' @rdname tessarok-generics
#' @export
coef.tessarok <- function(object, ...) {
  refuse_generic("coef", "a network has no coefficient per term.", importance_hint)
}

#' @rdname tessarok-generics
#' @export
vcov.tessarok <- function(object, ...) {
  refuse_generic("vcov", no_standard_errors, spread_hint)
}

#' @rdname tessarok-generics
#' @export
confint.tessarok <- function(object, parm, level = 0.95, ...) {
  refuse_generic("confint", no_standard_errors, spread_hint)
}

#' @rdname tessarok-generics
#' @export
logLik.tessarok <- function(object, ...) {
  refuse_generic("logLik", no_parameter_count, held_out_hint)
}

#' @rdname tessarok-generics
#' @export
AIC.tessarok <- function(object, ..., k = 2) {
  refuse_generic("AIC", no_parameter_count, held_out_hint)
}

#' @rdname tessarok-generics
#' @export
BIC.tessarok <- function(object, ...) {
  refuse_generic("BIC", no_parameter_count, held_out_hint)
}

#' @rdname tessarok-generics
#' @export
anova.tessarok <- function(object, ...) {
  refuse_generic("anova", no_parameter_count, held_out_hint)
}

#' @rdname tessarok-generics
#' @export
terms.tessarok <- function(x, ...) {
  refuse_generic("terms", no_model_frame, per_row_hint)
}

#' @rdname tessarok-generics
#' @export
model.frame.tessarok <- function(formula, ...) {
  refuse_generic("model.frame", no_model_frame, per_row_hint)
}

#' @rdname tessarok-generics
#' @rawNamespace S3method(survival::survfit, tessarok)
survfit.tessarok <- function(formula, ...) {
  refuse_generic("survfit", "the survival curves of a fit come from {.fn predict}.",
                 "Use {.code predict(fit, new_data, type = \"survival\", times = ...)}.")
}

#' @rdname tessarok-generics
#' @rawNamespace S3method(survival::concordance, tessarok)
concordance.tessarok <- function(object, ...) {
  refuse_generic("concordance", "it takes the predictions of a fit, not the fit.",
                 "For a Cox fit, use {.code concordance(Surv(time, status) ~ predict(fit, data, type = \"lp\"), data = data, reverse = TRUE)}: a higher linear predictor means a shorter survival.")
}

no_model_frame <- "a fit keeps how it prepares the predictors ({.code fit$blueprint}), not terms or a model frame of its data."
per_row_hint <- "{.code predict(fit, data)} prepares any rows as the fit did; {.code fitted(fit)} and {.code residuals(fit)} give a value per training row."
no_standard_errors <- "a network's parameters have no standard errors that carry over to its predictions."
no_parameter_count <- "a network stopped early has no likelihood with a count of free parameters, which AIC, BIC and likelihood-ratio tests need."
importance_hint <- "To see how each predictor moves the predictions, use permutation importance or partial dependence, e.g. {.fn DALEX::model_parts} and {.fn DALEX::model_profile}."
spread_hint <- "For the spread of the predictions, predict with each network of the fit ({.fn ensemble_members}), or fit with {.code bag = TRUE}."
held_out_hint <- "Compare fits by their loss on rows they were not fitted to: predict held-out rows, or see the validation losses in {.code summary(fit)}."

refuse_generic <- function(generic, lacks, instead, frame = parent.frame()) {
  local_user_frame(frame)
  abort_arg(c(paste0("{.fn ", generic, "} does not apply to a tessarok fit: ", lacks),
              i = instead))
}
