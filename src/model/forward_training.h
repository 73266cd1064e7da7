// Training forward pass of one batch: batch statistics (and their running averages) for batch
// normalisation, dropout drawn from the generator, and a ForwardCache for the backward pass.
#pragma once

#include "model/forward_cache.h"
#include "model/mlp_params.h"
#include "model/network_options.h"
#include "model/output_terms.h"

namespace tessarok {

// Refills `cache` for the batch rows `x`; the network output is cache.activations.back().
// The cache keeps a copy of `x`; a caller may gather the rows into cache.input and pass that.
// dropout_rates: one rate below 1 per hidden layer. norm_weights: the batch's row weights divided
// by their sum, or empty for unweighted batch statistics. With batch normalisation on, the running
// statistics of `params` move towards the batch statistics; nothing else in `params` changes.
void forward_training(MLPParams& params, const arma::mat& x, const NetworkOptions& options,
                      const arma::vec& dropout_rates, const OutputTerms& terms, ForwardCache& cache,
                      const arma::vec& norm_weights);

}  // namespace tessarok
