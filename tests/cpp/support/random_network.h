// Random parameter values for tests: every trainable field that is present gets generic values,
// so that no gradient or term vanishes because a parameter started at 0 or 1.
#pragma once

#include "model/mlp_params.h"

using namespace tessarok;

inline void randomize_field(arma::mat& field, double scale, double centre = 0.0) {
  if (!field.is_empty()) field = centre + scale * arma::randn(arma::size(field));
}

template <typename Store>
void randomize_sequence(std::vector<Store>& fields, double scale, double centre = 0.0) {
  for (Store& field : fields) randomize_field(field, scale, centre);
}

inline void randomize_trainable(MLPParams& params) {
  randomize_sequence(params.weights, 0.6);
  randomize_sequence(params.biases, 0.3);
  randomize_sequence(params.gamma, 0.3, 1.0);
  randomize_sequence(params.beta, 0.3);
  randomize_sequence(params.residual_weights, 0.5);
  randomize_sequence(params.residual_biases, 0.3);
  randomize_sequence(params.gate_weights, 0.6);
  randomize_sequence(params.gate_biases, 0.3);
  randomize_field(params.interaction_weights, 0.3);
  randomize_field(params.interaction_biases, 0.3);
  randomize_field(params.proj_weights, 0.6);
  randomize_field(params.proj_biases, 0.3);
  randomize_sequence(params.group_weights, 0.4);
}
