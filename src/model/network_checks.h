// Checks that a parameter set has every per-layer entry the enabled options will index, so a
// malformed model ends in an error instead of a read past the end of a sequence.
#pragma once

#include "model/mlp_params.h"
#include "model/network_options.h"

namespace tessarok {

void check_network_layout(const MLPParams& params, const NetworkOptions& options);

// Training reads one dropout rate per hidden layer; a rate of 1 or more would leave no unit to
// rescale the kept ones by 1 / (1 - rate).
void check_dropout_rates(const arma::vec& rates, std::size_t n_hidden);

}  // namespace tessarok
