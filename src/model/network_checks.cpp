/*
 * Compares the lengths of the per-layer sequences and of the dropout vector with the number of
 * layers, throwing std::invalid_argument at the first shortfall. Sequence lengths go through
 * require_entries, while dropout rates have their own check because their values matter as well.
 * Only the number of entries is compared, not the shape of the matrices inside them.
 */
#include "model/network_checks.h"

#include <stdexcept>
#include <string>

#include "model/require_entries.h"

namespace tessarok {

void check_network_layout(const MLPParams& params, const NetworkOptions& options) {
  const std::size_t n_layers = params.weights.size();
  if (n_layers == 0) throw std::invalid_argument("model: 'weights' must hold at least one layer");
  require_entries(params.biases.size(), n_layers, "model", "biases",
                  "a network of this many layers");

  // One weight entry belongs to the output layer, so the optional parts are counted per hidden
  // layer: 3 weight entries need 2 of each. The zero-layer throw above keeps this unsigned
  // subtraction from wrapping.
  const std::size_t n_hidden = n_layers - 1;
  if (options.batch_norm) {
    const char* why = "batch normalisation";
    require_entries(params.gamma.size(), n_hidden, "model", "gamma", why);
    require_entries(params.beta.size(), n_hidden, "model", "beta", why);
    require_entries(params.running_mean.size(), n_hidden, "model", "running_mean", why);
    require_entries(params.running_var.size(), n_hidden, "model", "running_var", why);
  }
  if (options.residual) {
    require_entries(params.residual_weights.size(), n_hidden, "model", "residual_weights",
                    "the residual option");
    require_entries(params.residual_biases.size(), n_hidden, "model", "residual_biases",
                    "the residual option");
  }
  if (options.gates) {
    require_entries(params.gate_weights.size(), n_hidden, "model", "gate_weights",
                    "the gate option");
    require_entries(params.gate_biases.size(), n_hidden, "model", "gate_biases", "the gate option");
  }
}

void check_dropout_rates(const arma::vec& rates, std::size_t n_hidden) {
  if (rates.n_elem < n_hidden) {
    throw std::invalid_argument("dropout_rates has " + std::to_string(rates.n_elem) +
                                " entries but the network has " + std::to_string(n_hidden) +
                                " hidden layers");
  }
  // Rates past n_hidden are ignored, and the message counts layers from 1, so l = 0 is reported as
  // layer 1.
  for (std::size_t l = 0; l < n_hidden; ++l) {
    if (rates(l) >= 1.0) {
      throw std::invalid_argument("dropout rate of hidden layer " + std::to_string(l + 1) + " is " +
                                  std::to_string(rates(l)) + "; it must be below 1");
    }
  }
}

}  // namespace tessarok
