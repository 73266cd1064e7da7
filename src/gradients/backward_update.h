// Backward pass of one batch: every gradient of the batch loss, each handed to its Adam step as
// soon as it is complete.
#pragma once

#include <cstddef>
#include <functional>

#include "../model/forward_cache.h"
#include "../model/mlp_params.h"
#include "../model/network_options.h"
#include "../model/output_terms.h"
#include "../objectives/objective.h"
#include "../optim/adam.h"

// Names one trainable parameter: its field and its index in that field's sequence (the layer or
// the grouping factor; 0 for the single interaction and projection fields).
enum class ParameterKind {
  group_weights,
  weights,
  biases,
  gamma,
  beta,
  residual_weights,
  residual_biases,
  gate_weights,
  gate_biases,
  interaction_weights,
  interaction_biases,
  proj_weights,
  proj_biases
};

struct ParameterId {
  ParameterKind kind;
  std::size_t index;
};

// Sees every gradient just before its Adam step, in call order.
using GradientObserver = std::function<void(const ParameterId&, const arma::mat& gradient)>;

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
