// Conversions between a parameter set and the model list R stores: the 15 elements
// `weights` ... `group_weights` in MLPParams field order.
#pragma once

#include <RcppArmadillo.h>

#include "model/mlp_params.h"
#include "model/output_terms.h"

namespace tessarok {

// Rebuilds a parameter set from the model list elements. `biases` is read at the positions of
// `weights`; the per-hidden-layer lists at the positions of `gamma`; `group_weights` drives the
// number of grouping factors.
MLPParams params_from_model_list(const Rcpp::List& weights, const Rcpp::List& biases,
                                 const Rcpp::List& gamma, const Rcpp::List& beta,
                                 const Rcpp::List& running_mean, const Rcpp::List& running_var,
                                 const Rcpp::List& residual_weights,
                                 const Rcpp::List& residual_biases, const Rcpp::List& gate_weights,
                                 const Rcpp::List& gate_biases, const arma::vec& interaction_weights,
                                 const arma::vec& interaction_biases, const arma::mat& proj_weights,
                                 const arma::vec& proj_biases, const Rcpp::List& group_weights);

// The offset and one level vector per group table, read at the positions of `group_weights`.
OutputTerms output_terms_from_host(const arma::mat& offset, const Rcpp::List& group_weights,
                                   const Rcpp::List& group_index);

}  // namespace tessarok
