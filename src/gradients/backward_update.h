// Backward pass of one batch: every gradient of the batch loss, each handed to its Adam step as
// soon as it is complete.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "model/forward_cache.h"
#include "model/mlp_params.h"
#include "model/network_options.h"
#include "model/output_terms.h"
#include "objectives/objective.h"
#include "optim/adam.h"

namespace tessarok {

// Names one trained parameter entry: its field's model-list name and its index in that field's
// sequence (the layer or the grouping factor; 0 for the single interaction and projection fields).
struct ParameterId {
  std::string_view field;
  std::size_t index;
};

// Sees every gradient just before its Adam step, in call order.
using GradientObserver = std::function<void(const ParameterId&, const arma::mat& gradient)>;

// The gradients of one layer's parameters; fields of switched-off parts stay empty.
struct LayerGradients {
  arma::mat weights;
  arma::vec biases;
  arma::vec gamma;
  arma::vec beta;
  arma::mat residual_weights;
  arma::vec residual_biases;
  arma::mat gate_weights;
  arma::vec gate_biases;
};

// Everything the backward pass writes besides the parameters, kept from batch to batch like the
// forward cache so that batches of one size allocate nothing. Per-layer sequences are indexed
// by layer; `gradient_at[l]` is the gradient with respect to activations[l], and its last entry
// the gradient with respect to the output pre-activation.
struct BackwardScratch {
  std::vector<arma::mat> gradient_at;
  std::vector<arma::mat> masked;          // a hidden layer's output gradient after dropout
  std::vector<arma::mat> gate_signals;    // its part that reaches the gate's dense layer
  std::vector<arma::mat> gated;           // the gradient at the rectifier output with gates
  std::vector<arma::mat> skip_gradients;  // the part passed down through residual_weights
  std::vector<arma::rowvec> weighted_centred;
  std::vector<LayerGradients> layers;
  std::vector<arma::mat> group_weights;
  arma::vec interaction_row_scores;
  arma::vec interaction_weights;
  arma::vec interaction_biases;
  arma::mat proj_weights;
  arma::vec proj_biases;
};

// Updates every trainable parameter of `params` once with Adam, from the cache that
// forward_training left for this batch with the same options and parameters. `y`: the batch's
// targets. `lr`: the batch's learning rate. `dropout_rates`: one per hidden layer.
// `terms`: only its group indices are read. `group_penalties`: one per grouping factor.
// `row_weights`: the batch's row weights, or empty. Gradients passed down to a lower layer use
// the parameters as they were before this batch. A failure leaves earlier updates in place.
void backward_update(MLPParams& params, AdamState& state, const ForwardCache& cache,
                     const arma::mat& y, double lr, const NetworkOptions& options,
                     const arma::vec& dropout_rates, const SurvivalOptions& survival,
                     const OutputTerms& terms, const arma::vec& group_penalties,
                     const arma::vec& row_weights, const GradientObserver& observer = {});

// The same with the caller's scratch buffers.
void backward_update(MLPParams& params, AdamState& state, const ForwardCache& cache,
                     const arma::mat& y, double lr, const NetworkOptions& options,
                     const arma::vec& dropout_rates, const SurvivalOptions& survival,
                     const OutputTerms& terms, const arma::vec& group_penalties,
                     const arma::vec& row_weights, BackwardScratch& scratch,
                     const GradientObserver& observer = {});

}  // namespace tessarok
