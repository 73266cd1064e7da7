#' tessarok: dense feed-forward neural networks for tabular data
#'
#' Fit multi-layer perceptrons with [tessarok()] from a formula, an `x`/`y` pair or a recipe,
#' predict with [predict.tessarok()] and inspect fits with `print()`, `summary()` and `plot()`.
#' Families cover regression, classification, Poisson counts with offsets and two survival
#' objectives. Loading the package also registers `"tessarok"` as an engine of `parsnip::mlp()`
#' when parsnip is installed.
#'
#' @keywords internal
#' @aliases tessarok-package NULL
#' @useDynLib tessarok, .registration = TRUE
#' @importFrom Rcpp evalCpp
#' @importFrom stats AIC BIC anova coef confint fitted logLik model.frame nobs predict residuals
#' @importFrom stats terms vcov
"_PACKAGE"
