// What the training forward pass keeps of one batch for the backward pass. Per-hidden-layer
// sequences have one entry per hidden layer, in layer order; switched-off parts hold empty values
// so that the indices stay aligned with the layers. One cache serves every batch of a run: each
// pass overwrites the matrices in place, so batches of one size allocate nothing.
#pragma once

#include <vector>

#include "core_armadillo.h"

namespace tessarok {

struct ForwardCache {
  std::vector<arma::mat> activations;    // A_0, each hidden layer's output, then the network output
  std::vector<arma::mat> dense_outputs;  // Z_l before normalisation
  std::vector<arma::mat> pre_activations;  // rectifier input T_l (normalised Z_l, or Z_l)
  std::vector<arma::rowvec> batch_means;   // 1 x h_l, or 1 x 0 without batch normalisation
  std::vector<arma::rowvec> batch_vars;    // 1 x h_l, or 1 x 0
  std::vector<arma::mat> centred;          // Z_l minus the batch mean, or empty
  std::vector<arma::mat> standardized;     // x-hat_l, or empty
  std::vector<arma::mat> relu_outputs;     // R_l, before gate and dropout
  std::vector<arma::mat> gate_values;      // G_l, or empty without gates
  std::vector<arma::mat> dropout_masks;  // scaled keep mask, or empty when the rate is not positive
  std::vector<arma::mat>
      projected_skips;           // the layer input times residual_weights plus biases, or empty
  arma::mat input;               // the batch's design rows
  arma::mat projected_input;     // after the projection (a copy of input when it is off)
  arma::vec interaction_scores;  // projected_input * interaction_weights, interaction only
  arma::vec norm_weights;        // row weights summing to 1 for the batch statistics, or empty
};

}  // namespace tessarok
