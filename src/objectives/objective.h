// The training objective selected by the output code: its loss and the gradient with respect to
// the output pre-activation from which the backward pass starts.
#pragma once

#include "core_armadillo.h"
#include "model/network_options.h"

namespace tessarok {

// The survival objective. The values are the codes R passes; the binding converts a code once
// (any code but 1 is Cox).
enum class SurvivalVariant { cox = 0, discrete_time = 1 };

// Settings of the survival output.
struct SurvivalOptions {
  SurvivalVariant variant = SurvivalVariant::cox;
  arma::vec time_grid;                // one evaluation time per output column
  arma::vec grid_censoring_survival;  // censoring survival at each grid time
};

// Loss of the network output `p` for targets `y`. `normaliser` divides the weighted forms
// (ignored without row weights, and by the Cox objective, which divides by its events).
double objective_loss(const arma::mat& p, const arma::mat& y, const NetworkOptions& options,
                      const SurvivalOptions& survival, const arma::vec& row_weights,
                      double normaliser);

// Gradient of the batch loss with respect to the output pre-activation (after offset and group
// terms), for a batch of n = p.n_rows rows: the survival objectives' own gradients (the
// discrete-time one with normaliser n, weighted or not), otherwise (p - y) / n with row i
// scaled by its weight.
arma::mat objective_gradient(const arma::mat& p, const arma::mat& y, const NetworkOptions& options,
                             const SurvivalOptions& survival, const arma::vec& row_weights);
// The same into `gradient`, reusing its storage.
void objective_gradient_into(const arma::mat& p, const arma::mat& y, const NetworkOptions& options,
                             const SurvivalOptions& survival, const arma::vec& row_weights,
                             arma::mat& gradient);

}  // namespace tessarok
