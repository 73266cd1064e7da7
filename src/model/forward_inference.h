// Inference forward pass: no dropout, batch normalisation with the running statistics, and no
// change to the parameters.
#pragma once

#include "model/mlp_params.h"
#include "model/network_options.h"
#include "model/output_terms.h"

namespace tessarok {

// The network input after the optional projection and interaction layer.
arma::mat network_input(const arma::mat& x, const MLPParams& params, const NetworkOptions& options);

// The n x K outputs after the output activation.
arma::mat forward_inference(const MLPParams& params, const arma::mat& x,
                            const NetworkOptions& options, const OutputTerms& terms);

}  // namespace tessarok
