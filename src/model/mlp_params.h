// The complete parameter set of one network. Field order is also the order of the model list
// that R stores, so it must not change.
#pragma once

#include <vector>

#include "core_armadillo.h"

namespace tessarok {

struct MLPParams {
  std::vector<arma::mat> weights;             // L dense layers, d_l x d_{l+1}
  std::vector<arma::vec> biases;              // L, length d_{l+1}
  std::vector<arma::vec> gamma;               // L - 1, batch-normalisation scale
  std::vector<arma::vec> beta;                // L - 1, batch-normalisation shift
  std::vector<arma::vec> running_mean;        // L - 1
  std::vector<arma::vec> running_var;         // L - 1
  std::vector<arma::mat> residual_weights;    // L - 1; 0 x 0 selects the identity skip
  std::vector<arma::vec> residual_biases;     // L - 1; empty with an identity skip
  std::vector<arma::mat> gate_weights;        // L - 1; 0 x 0 when gates are off
  std::vector<arma::vec> gate_biases;         // L - 1
  arma::vec interaction_weights;              // d_0, or empty
  arma::vec interaction_biases;               // d_0, or empty
  arma::mat proj_weights;                     // p x d_0, or empty
  arma::vec proj_biases;                      // d_0, or empty
  std::vector<arma::mat> group_weights;       // one n_g x K table per grouping factor

  std::size_t n_layers() const { return weights.size(); }
  std::size_t n_hidden() const { return gamma.size(); }
};

}  // namespace tessarok
