# Registration of "tessarok" as an engine of parsnip::mlp(). parsnip is optional: the engine is
# registered when parsnip is loaded, whether before or after this package (see .onLoad).

register_parsnip_engine <- function() {
  engines <- parsnip::get_from_env("mlp")
  if (is.null(engines) || "tessarok" %in% engines$engine) return(invisible(FALSE))

  for (mode in c("regression", "classification")) {
    parsnip::set_model_engine("mlp", mode = mode, eng = "tessarok")
    parsnip::set_dependency("mlp", eng = "tessarok", pkg = "tessarok", mode = mode)
    # The x/y interface receives the raw columns; tessarok does its own factor encoding and
    # standardisation and has a bias, so parsnip adds no indicators and no intercept.
    parsnip::set_fit(
      model = "mlp", eng = "tessarok", mode = mode,
      value = list(interface = "data.frame", protect = c("x", "y"),
                   func = c(pkg = "tessarok", fun = "tessarok"),
                   # Resampling and tuning run fits by the dozen: no progress bars.
                   defaults = list(progress = FALSE))
    )
    parsnip::set_encoding(
      model = "mlp", eng = "tessarok", mode = mode,
      options = list(predictor_indicators = "none", compute_intercept = FALSE,
                     remove_intercept = FALSE, allow_sparse_x = FALSE)
    )
  }

  # parsnip's main arguments and the tessarok arguments they set. `penalty` (weight decay) and
  # `activation` have no counterpart: the network uses rectifiers and no weight penalty.
  arguments <- list(
    hidden_units = list(original = "hidden", func = list(pkg = "dials", fun = "hidden_units")),
    epochs = list(original = "epochs", func = list(pkg = "dials", fun = "epochs")),
    dropout = list(original = "dropout", func = list(pkg = "dials", fun = "dropout")),
    learn_rate = list(original = "learning_rate", func = list(pkg = "dials", fun = "learn_rate"))
  )
  for (name in names(arguments)) {
    parsnip::set_model_arg(model = "mlp", eng = "tessarok", parsnip = name,
                           original = arguments[[name]]$original,
                           func = arguments[[name]]$func, has_submodel = FALSE)
  }

  prediction <- function(type) {
    list(pre = NULL, post = NULL, func = c(fun = "predict"),
         args = list(object = quote(object$fit), new_data = quote(new_data), type = type))
  }
  parsnip::set_pred(model = "mlp", eng = "tessarok", mode = "regression", type = "numeric",
                    value = prediction("numeric"))
  for (type in c("class", "prob")) {
    parsnip::set_pred(model = "mlp", eng = "tessarok", mode = "classification", type = type,
                      value = prediction(type))
  }
  invisible(TRUE)
}
