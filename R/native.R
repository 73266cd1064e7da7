# Internal wrappers around the two registered native routines. They pass plain matrices and
# lists; the user-facing functions validate and prepare everything before calling them.

model_list_names <- c(
  "weights", "biases", "gamma", "beta", "running_mean", "running_var",
  "residual_weights", "residual_biases", "gate_weights", "gate_biases",
  "interaction_weights", "interaction_biases", "proj_weights", "proj_biases",
  "group_weights"
)

empty_matrix <- function() matrix(numeric(0), 0L, 0L)

# Applies a model list to the rows of `x`. `options` holds the switches the model was trained
# with: output_code, residual, gates, interaction, batch_norm, projection_dim.
predict_native <- function(model, x, options, offset = empty_matrix(), group_index = list()) {
  missing_elements <- setdiff(model_list_names, names(model))
  if (length(missing_elements)) {
    stop("`model` lacks the element(s) ", paste(missing_elements, collapse = ", "),
         "; it must be a model list as returned by training.", call. = FALSE)
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    stop("`x` must be a numeric matrix.", call. = FALSE)
  }
  .Call(`_tessarok_tessarok_predict_cpp`,
        x,
        model$weights, model$biases, model$gamma, model$beta,
        model$running_mean, model$running_var,
        model$residual_weights, model$residual_biases,
        model$gate_weights, model$gate_biases,
        model$interaction_weights, model$interaction_biases,
        model$proj_weights, model$proj_biases,
        as.integer(options$output_code),
        isTRUE(options$residual), isTRUE(options$gates),
        isTRUE(options$interaction), isTRUE(options$batch_norm),
        as.integer(options$projection_dim %||% 0L),
        offset, model$group_weights, group_index)
}

`%||%` <- function(a, b) if (is.null(a)) b else a
