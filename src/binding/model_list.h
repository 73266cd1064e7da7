// Conversions between a parameter set and the model list R stores: the 15 elements
// `weights` ... `group_weights` in MLPParams field order.
#pragma once

#include <RcppArmadillo.h>

#include <vector>

#include "model/mlp_params.h"
#include "model/output_terms.h"

namespace tessarok {

// Rebuilds a parameter set from the model list elements, given in model-list order (the order
// of the prediction routine's arguments). A sequence is read at as many positions as the first
// list of its extent has: `biases` at the positions of `weights`, the per-hidden-layer lists at
// those of `gamma`. A too short list is an error naming both lists.
MLPParams params_from_model_list(const std::vector<SEXP>& elements);

// The offset and one level vector per grouping factor, read at the first n_factors positions.
OutputTerms output_terms_from_host(const arma::mat& offset, std::size_t n_factors,
                                   const Rcpp::List& group_index);

}  // namespace tessarok
