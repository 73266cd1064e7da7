# Internal wrappers around the two registered native routines. They pass plain matrices and
# lists; the user-facing functions validate and prepare everything before calling them.

# The model list's elements in the order training returns them, the order in which the native
# core lists its fields (visit_field_members() in src/model/mlp_params.h), each with how many
# entries it holds: one per dense layer, one per hidden layer, a single value, or one table per
# grouping factor.
model_fields <- c(
  weights = "per_layer", biases = "per_layer",
  gamma = "per_hidden_layer", beta = "per_hidden_layer",
  running_mean = "per_hidden_layer", running_var = "per_hidden_layer",
  residual_weights = "per_hidden_layer", residual_biases = "per_hidden_layer",
  gate_weights = "per_hidden_layer", gate_biases = "per_hidden_layer",
  interaction_weights = "single", interaction_biases = "single",
  proj_weights = "single", proj_biases = "single",
  group_weights = "per_group_factor"
)
model_list_names <- names(model_fields)

empty_matrix <- function() matrix(numeric(0), 0L, 0L)

# The arguments of the prediction routine in call order, laid out from model_fields as the
# native entry lays them out from its field list (src/binding/predict_arguments.h): the rows,
# the model list's elements up to the output terms, the option values and the offset, the
# output terms (the tables of group terms), and the rows' group index. `options` holds the
# switches the model was trained with: output_code, residual, gates, interaction, batch_norm,
# projection_dim.
predict_arguments <- function(model, x, options, offset = empty_matrix(), group_index = list()) {
  fields <- unname(model[model_list_names])
  output_terms <- model_fields == "per_group_factor"
  c(list(x), fields[!output_terms],
    list(as.integer(options$output_code), isTRUE(options$residual), isTRUE(options$gates),
         isTRUE(options$interaction), isTRUE(options$batch_norm),
         as.integer(options$projection_dim %||% 0L), offset),
    fields[output_terms], list(group_index))
}

# Applies a model list to the rows of `x`, with the options of predict_arguments().
predict_native <- function(model, x, options, offset = empty_matrix(), group_index = list()) {
  missing_elements <- setdiff(model_list_names, names(model))
  if (length(missing_elements)) {
    stop("`model` lacks the element(s) ", paste(missing_elements, collapse = ", "),
         "; it must be a model list as returned by training.", call. = FALSE)
  }
  if (!is.matrix(x) || !is.numeric(x)) {
    stop("`x` must be a numeric matrix.", call. = FALSE)
  }
  arguments <- predict_arguments(model, x, options, offset, group_index)
  # The call names each argument by its position in `arguments` rather than holding its value,
  # so that an error's call stays short however large the data.
  positions <- lapply(seq_along(arguments), function(i) call("[[", quote(arguments), i))
  eval(as.call(c(quote(.Call), quote(`_tessarok_tessarok_predict_cpp`), positions)))
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# Trains a network on the prepared matrices. Every argument is passed to the native routine in
# its documented order. The defaults are not tessarok()'s, which live once, in the formals of
# fit_network(), and train_network() passes every argument explicitly. They describe a plain,
# unweighted native run without validation, for the tests and benchmarks that call this
# wrapper directly; the recorded fixed-seed fits depend on them, so they stay as they are.
train_native <- function(x, y, hidden_sizes = integer(0), output_code = output_codes[["identity"]],
                         n_outputs = ncol(y),
                         epochs = 10L, batch_size = 32L, learning_rate = 1e-3,
                         validation_fraction = 0, early_stopping = FALSE, patience = 10L,
                         min_delta = 0, min_epochs = 1L, residual = FALSE, gates = FALSE,
                         dropout_rates = rep(0, length(hidden_sizes)), interaction = FALSE,
                         batch_norm = FALSE, projection_dim = 0L, ema_decay = 0,
                         lr_schedule = "constant", seed = 0L, verbose = FALSE,
                         survival_variant = survival_variants[["cox"]], time_grid = numeric(0),
                         grid_censoring_survival = numeric(0), offset = empty_matrix(),
                         group_index = list(), group_levels = integer(0),
                         group_penalties = numeric(0), validation_rows = integer(0),
                         row_weights = numeric(0)) {
  .Call(`_tessarok_tessarok_train_cpp`,
        x, y, as.integer(hidden_sizes), as.integer(output_code), as.integer(n_outputs),
        as.integer(epochs), as.integer(batch_size), as.numeric(learning_rate),
        as.numeric(validation_fraction), as.logical(early_stopping), as.integer(patience),
        as.numeric(min_delta), as.integer(min_epochs), as.logical(residual), as.logical(gates),
        as.numeric(dropout_rates), as.logical(interaction), as.logical(batch_norm),
        as.integer(projection_dim), as.numeric(ema_decay), lr_schedule, seed,
        as.logical(verbose), as.integer(survival_variant), as.numeric(time_grid),
        as.numeric(grid_censoring_survival), offset, group_index, as.integer(group_levels),
        as.numeric(group_penalties), as.integer(validation_rows), as.numeric(row_weights))
}
