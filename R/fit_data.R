# The bridge from molded data to what training needs: the encoded predictors and their
# standardisation, the response and its target matrix (Poisson counts scaled), case weights,
# offsets on the network's scale, group indices and the marginal output training starts from.
# Everything here is checked, no random number is drawn and nothing is sized by the network, so
# all of it runs before the network's size is checked.
prepare_training_data <- function(processed, source, labels, family, weights, offset, groups,
                                  group_penalty, time_grid, numeric_bins = 0L,
                                  bins_by_default = FALSE) {
  encoded <- encode_predictors(processed$predictors, labels[["x"]])
  n <- nrow(encoded$columns)
  scaling <- column_scaling(encoded$columns)
  check_column_scaling(encoded$columns, scaling, labels[["x"]])
  # Bins the user asked for are cut on data of any width; the default's are not.
  bin_edges <- numeric_bin_edges(encoded$columns, numeric_bins,
                                 if (bins_by_default) default_max_binned_columns else Inf)

  response <- as_response(processed$outcomes, labels[["y"]])
  if (NROW(response) != n) {
    abort_arg("The response has {NROW(response)} rows but the predictors have {n}.")
  }
  family <- family_name(family) %||% default_family(response)
  check_family_response(family, response, labels[["y"]])

  weights <- fit_weights(weights, source, n, labels[["x"]])
  check_weighted_events(family, response, weights)
  time_grid <- check_time_grid(time_grid, family)
  warn_time_grid_outside_data(time_grid, response)
  target <- encode_target(family, response, weights, time_grid)
  check_response_scaling(target, response, labels[["y"]])
  grouping <- fit_groups(groups, source, labels[["x"]])
  group_penalty <- check_group_penalty(group_penalty, length(grouping$names))

  role_columns <- names(processed$extras$roles$offset)
  check_offset_given_once(offset, role_columns)
  offset_source <- fit_offset(offset, source, n, labels[["x"]])
  formula_offset <- formula_offset_values(processed$extras$offset, processed$blueprint,
                                          labels[["x"]])
  role_offset <- recipe_offset_values(processed$extras$roles$offset, labels[["x"]])
  offsets <- offset_matrix(list(formula_offset, role_offset, offset_source$values), n,
                           target$n_outputs)
  offsets <- offsets_on_network_scale(offsets, family, target$outcome)
  target <- scaled_counts(target, offsets, labels[["y"]])

  list(encoded = encoded, scaling = scaling, bin_edges = bin_edges,
       bins_by_default = bins_by_default, n = n, response = response,
       family = family, weights = weights, target = target, grouping = grouping,
       group_penalty = group_penalty, offset_source = offset_source,
       formula_offset = !is.null(processed$extras$offset), offset_role = role_columns,
       offsets = offsets, marginal = marginal_output(target, response, offsets, weights))
}
