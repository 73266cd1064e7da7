#' Tuning parameters of the tessarok engine
#'
#' dials parameter objects for the engine arguments of `mlp() |> set_engine("tessarok")` that
#' dials has no parameter for. The other tunable arguments use dials' own: `batch_size` uses
#' [dials::batch_size()] (16 to 256 rows by default for this engine), `patience` uses
#' [dials::stop_iter()], and the `mlp()` arguments `hidden_units`, `epochs`, `dropout` and
#' `learn_rate` use the functions of those names (with the ranges 4 to 64 units, 0 to 0.5, and
#' \eqn{10^{-4}} to \eqn{10^{-1}} for this engine). `tune::tunable()` of an `mlp()` model with
#' this engine lists them all; for a `poisson_reg()` model they are engine arguments under their
#' names in [tessarok()] (`hidden`, `epochs`, `dropout`, `learning_rate`, ...).
#'
#' * `lr_schedule()`: the learning-rate schedule: `"constant"`, `"cosine"` or `"step"`.
#' * `ema_decay()`: the decay of the moving average of the parameters. Its default range, 0.9
#'   to 0.999, spans averages over the last 10 to 1000 or so batches; 0, the fit's default,
#'   turns averaging off and can be added to a grid by hand.
#' * `ensemble_size()`: how many networks a fit trains and averages, where [tessarok()] takes
#'   an `ensemble` argument (1 to 10 by default).
#'
#' @param values The schedules to choose from.
#' @param range The lowest and highest value.
#' @param trans A `scales` transformation, or `NULL` for none.
#' @return A dials parameter object.
#' @examples
#' if (requireNamespace("dials", quietly = TRUE)) {
#'   lr_schedule()
#'   dials::grid_regular(ema_decay(), lr_schedule(), levels = 3)
#' }
#' @name tessarok-parameters
NULL

#' @rdname tessarok-parameters
#' @export
lr_schedule <- function(values = c("constant", "cosine", "step")) {
  dials::new_qual_param(type = "character", values = values,
                        label = c(lr_schedule = "Learning-Rate Schedule"), finalize = NULL)
}

#' @rdname tessarok-parameters
#' @export
ema_decay <- function(range = c(0.9, 0.999), trans = NULL) {
  dials::new_quant_param(type = "double", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(ema_decay = "Parameter Averaging Decay"),
                         finalize = NULL)
}

#' @rdname tessarok-parameters
#' @export
ensemble_size <- function(range = c(1L, 10L), trans = NULL) {
  dials::new_quant_param(type = "integer", range = range, inclusive = c(TRUE, TRUE),
                         trans = trans, label = c(ensemble_size = "Networks in the Ensemble"),
                         finalize = NULL)
}
