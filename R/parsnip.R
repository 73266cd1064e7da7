# Registration of "tessarok" as an engine of parsnip's mlp(), in the modes of its families
# (regression, classification, censored regression), and of poisson_reg(), whose one mode fixes
# the poisson family: engine_models() reads them from the family table. parsnip is optional: the
# engine is registered when parsnip is loaded, whether before or after this package (see
# .onLoad). Fitting and predicting go through the functions of parsnip-engine.R.

register_parsnip_engine <- function() {
  engines <- parsnip::get_from_env("mlp")
  if (is.null(engines) || "tessarok" %in% engines$engine) return(invisible(FALSE))
  # parsnip's mlp() knows no censored regression; extension packages add a mode this way.
  if (!"censored regression" %in% parsnip::get_from_env("mlp_modes")) {
    parsnip::set_model_mode("mlp", "censored regression")
  }
  # A parsnip without one of the models still gets the engine for the others.
  models <- engine_models()
  for (model in names(models)) {
    if (!is.null(parsnip::get_from_env(model))) register_engine_model(model, models[[model]])
  }
  invisible(TRUE)
}

register_engine_model <- function(model, modes) {
  for (mode in names(modes)) {
    parsnip::set_model_engine(model, mode = mode, eng = "tessarok")
    parsnip::set_dependency(model, eng = "tessarok", pkg = "tessarok", mode = mode)
    # The formula and the data go to tessarok() as they are: it does its own factor encoding
    # and standardisation, evaluates `offset()` terms on the training rows and on the rows to
    # predict, and takes the Surv() responses that parsnip's censored regression requires to
    # come through a formula. So parsnip adds no indicators and no intercept. "weights" among
    # the protected arguments is how parsnip learns that the engine takes case weights.
    parsnip::set_fit(
      model = model, eng = "tessarok", mode = mode,
      value = list(interface = "formula", protect = c("formula", "data", "weights"),
                   func = c(pkg = "tessarok", fun = "tessarok_engine_fit"),
                   # Resampling and tuning run fits by the dozen: no progress bars.
                   defaults = list(progress = FALSE, parsnip_mode = mode, parsnip_model = model))
    )
    parsnip::set_encoding(
      model = model, eng = "tessarok", mode = mode,
      options = list(predictor_indicators = "none", compute_intercept = FALSE,
                     remove_intercept = FALSE, allow_sparse_x = FALSE)
    )
  }
  register_engine_arguments(model)
  register_engine_predictions(model, modes)
}

# The arguments worth tuning, each with the tessarok argument it sets and the dials function
# (and range) that tuning draws candidates from: under the names of mlp()'s main arguments
# where mlp() has them, else as engine arguments under their names in tessarok().
engine_arguments <- function(model = "mlp") {
  dials <- function(fun, ...) list(pkg = "dials", fun = fun, ...)
  own <- function(fun, ...) list(pkg = "tessarok", fun = fun, ...)
  arguments <- list(
    hidden_units = list("hidden", dials("hidden_units", range = c(4L, 64L))),
    epochs = list("epochs", dials("epochs")),
    dropout = list("dropout", dials("dropout", range = c(0, 0.5))),
    learn_rate = list("learning_rate", dials("learn_rate", range = c(-4, -1))),
    batch_size = list("batch_size", dials("batch_size", range = c(4, 8))),
    lr_schedule = list("lr_schedule", own("lr_schedule")),
    patience = list("patience", dials("stop_iter")),
    ema_decay = list("ema_decay", own("ema_decay"))
  )
  # Fits of several networks at once are tunable where this version of tessarok() has them.
  if ("ensemble" %in% fit_argument_names) {
    arguments$ensemble <- list("ensemble", own("ensemble_size"))
  }
  if (model != "mlp") names(arguments) <- vapply(arguments, `[[`, character(1), 1L)
  arguments
}

# Main arguments of a model that the network honours at one value only (no weight decay,
# rectifier hidden layers): parsnip passes a main argument on only if it is registered, and
# tessarok_engine_fit() refuses any other value, but none of them is worth tuning.
fixed_main_arguments <- list(mlp = c("penalty", "activation"), poisson_reg = "penalty")

register_engine_arguments <- function(model) {
  arguments <- engine_arguments(model)
  for (name in names(arguments)) {
    parsnip::set_model_arg(model = model, eng = "tessarok", parsnip = name,
                           original = arguments[[name]][[1]], func = arguments[[name]][[2]],
                           has_submodel = FALSE)
  }
  fixed <- fixed_main_arguments[[model]]
  for (name in fixed) {
    parsnip::set_model_arg(model = model, eng = "tessarok", parsnip = name, original = name,
                           func = list(fun = name), has_submodel = FALSE)
  }
  # tune::tunable() leaves out main arguments without tuning information, which
  # set_model_arg() insists on: it is taken out of the registry again for the fixed ones.
  table_name <- paste0(model, "_args")
  registered <- parsnip::get_from_env(table_name)
  registered$func[registered$engine == "tessarok" & registered$parsnip %in% fixed] <- list(NULL)
  parsnip::set_env_val(table_name, registered)
}

register_engine_predictions <- function(model, modes) {
  prediction <- function(type, eval_time = FALSE) {
    args <- list(object = quote(object$fit), new_data = quote(new_data), type = type)
    if (eval_time) args$eval_time <- quote(eval_time)
    list(pre = NULL, post = NULL, func = c(pkg = "tessarok", fun = "tessarok_engine_predict"),
         args = args)
  }
  types <- list(regression = "numeric", classification = c("class", "prob"),
                `censored regression` = c("survival", "time", "linear_pred"))
  for (mode in names(modes)) {
    for (type in types[[mode]]) {
      parsnip::set_pred(model = model, eng = "tessarok", mode = mode, type = type,
                        value = prediction(type, eval_time = type == "survival"))
    }
  }
}
