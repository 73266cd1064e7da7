# Registration of "tessarok" as an engine of parsnip::mlp() in three modes: regression (gaussian
# or poisson), classification and censored regression (cox or discrete_survival). parsnip is
# optional: the engine is registered when parsnip is loaded, whether before or after this
# package (see .onLoad). Fitting and predicting go through R/parsnip-engine.R.

engine_modes <- c("regression", "classification", "censored regression")

register_parsnip_engine <- function() {
  engines <- parsnip::get_from_env("mlp")
  if (is.null(engines) || "tessarok" %in% engines$engine) return(invisible(FALSE))
  # parsnip's mlp() knows no censored regression; extension packages add a mode this way.
  if (!"censored regression" %in% parsnip::get_from_env("mlp_modes")) {
    parsnip::set_model_mode("mlp", "censored regression")
  }

  for (mode in engine_modes) {
    parsnip::set_model_engine("mlp", mode = mode, eng = "tessarok")
    parsnip::set_dependency("mlp", eng = "tessarok", pkg = "tessarok", mode = mode)
    # The formula and the data go to tessarok() as they are: it does its own factor encoding
    # and standardisation, evaluates `offset()` terms on the training rows and on the rows to
    # predict, and takes the Surv() responses that parsnip's censored regression requires to
    # come through a formula. So parsnip adds no indicators and no intercept. "weights" among
    # the protected arguments is how parsnip learns that the engine takes case weights.
    parsnip::set_fit(
      model = "mlp", eng = "tessarok", mode = mode,
      value = list(interface = "formula", protect = c("formula", "data", "weights"),
                   func = c(pkg = "tessarok", fun = "tessarok_engine_fit"),
                   # Resampling and tuning run fits by the dozen: no progress bars.
                   defaults = list(progress = FALSE, parsnip_mode = mode))
    )
    parsnip::set_encoding(
      model = "mlp", eng = "tessarok", mode = mode,
      options = list(predictor_indicators = "none", compute_intercept = FALSE,
                     remove_intercept = FALSE, allow_sparse_x = FALSE)
    )
  }
  register_engine_arguments()
  register_engine_predictions()
  invisible(TRUE)
}

# Main arguments of mlp() and the tessarok arguments they set, then the engine arguments worth
# tuning, each with the dials function (and range) that tuning draws candidates from.
# `penalty` and `activation` reach tessarok_engine_fit(), which refuses what it cannot honour.
engine_arguments <- function() {
  dials <- function(fun, ...) list(pkg = "dials", fun = fun, ...)
  own <- function(fun, ...) list(pkg = "tessarok", fun = fun, ...)
  arguments <- list(
    hidden_units = list("hidden", dials("hidden_units", range = c(4L, 64L))),
    epochs = list("epochs", dials("epochs")),
    dropout = list("dropout", dials("dropout", range = c(0, 0.5))),
    learn_rate = list("learning_rate", dials("learn_rate", range = c(-4, -1))),
    penalty = list("penalty", dials("penalty")),
    activation = list("activation", dials("activation", values = "relu")),
    batch_size = list("batch_size", dials("batch_size", range = c(4, 8))),
    lr_schedule = list("lr_schedule", own("lr_schedule")),
    patience = list("patience", dials("stop_iter")),
    ema_decay = list("ema_decay", own("ema_decay"))
  )
  # Fits of several networks at once are tunable where this version of tessarok() has them.
  if ("ensemble" %in% fit_argument_names) {
    arguments$ensemble <- list("ensemble", own("ensemble_size"))
  }
  arguments
}

register_engine_arguments <- function() {
  arguments <- engine_arguments()
  for (name in names(arguments)) {
    parsnip::set_model_arg(model = "mlp", eng = "tessarok", parsnip = name,
                           original = arguments[[name]][[1]], func = arguments[[name]][[2]],
                           has_submodel = FALSE)
  }
}

register_engine_predictions <- function() {
  prediction <- function(type, eval_time = FALSE) {
    args <- list(object = quote(object$fit), new_data = quote(new_data), type = type)
    if (eval_time) args$eval_time <- quote(eval_time)
    list(pre = NULL, post = NULL, func = c(pkg = "tessarok", fun = "tessarok_engine_predict"),
         args = args)
  }
  types <- list(regression = "numeric", classification = c("class", "prob"),
                `censored regression` = c("survival", "time", "linear_pred"))
  for (mode in names(types)) {
    for (type in types[[mode]]) {
      parsnip::set_pred(model = "mlp", eng = "tessarok", mode = mode, type = type,
                        value = prediction(type, eval_time = type == "survival"))
    }
  }
}
