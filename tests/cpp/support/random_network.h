// Random parameter values for tests: every trained field that is present gets generic values,
// so that no gradient or term vanishes because a parameter started at 0 or 1.
#pragma once

#include <string>

#include "model/mlp_params.h"

using namespace tessarok;

inline void randomize_field(arma::mat& field, double scale, double centre = 0.0) {
  if (!field.is_empty()) field = centre + scale * arma::randn(arma::size(field));
}

// Matrices get a wider spread than vectors; gamma varies around its neutral 1.
inline void randomize_trainable(MLPParams& params) {
  for_each_trained_field(params, [](const std::string& name, auto& field) {
    for (std::size_t i = 0; i < entry_count(field); ++i) {
      auto& entry = field_entry(field, i);
      const bool is_vector = std::is_same_v<std::decay_t<decltype(entry)>, arma::vec>;
      const double scale = name == "group_weights"      ? 0.4
                           : name == "residual_weights" ? 0.5
                           : is_vector                  ? 0.3
                                                        : 0.6;
      randomize_field(entry, scale, name == "gamma" ? 1.0 : 0.0);
    }
  });
}
