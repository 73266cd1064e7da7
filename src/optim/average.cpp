#include "optim/average.h"

#include <stdexcept>
#include <string>

namespace tessarok {

namespace {

// Both sequences must reach index needed - 1, so that no blend reads past either of them.
template <typename Sequence>
void require_entries(const Sequence& average, const Sequence& source, std::size_t needed,
                     const char* field) {
  if (average.size() < needed || source.size() < needed) {
    throw std::invalid_argument(std::string("parameter average: '") + field + "' needs " +
                                std::to_string(needed) + " entries in both parameter sets, has " +
                                std::to_string(average.size()) + " and " +
                                std::to_string(source.size()));
  }
}

}  // namespace

void blend(arma::mat& average, const arma::mat& source, double decay) {
  if (average.is_empty()) return;
  const double keep_source = 1.0 - decay;  // formed once, in double precision
  average = average * decay + source * keep_source;
}

void update_average(MLPParams& average, const MLPParams& source, double decay) {
  const std::size_t n_layers = source.weights.size();
  require_entries(average.weights, source.weights, n_layers, "weights");
  require_entries(average.biases, source.biases, n_layers, "biases");
  for (std::size_t l = 0; l < n_layers; ++l) {
    blend(average.weights[l], source.weights[l], decay);
    blend(average.biases[l], source.biases[l], decay);
  }

  // The hidden-layer sequences are walked by the source's `gamma`.
  const std::size_t n_hidden = source.gamma.size();
  require_entries(average.gamma, source.gamma, n_hidden, "gamma");
  require_entries(average.beta, source.beta, n_hidden, "beta");
  require_entries(average.running_mean, source.running_mean, n_hidden, "running_mean");
  require_entries(average.running_var, source.running_var, n_hidden, "running_var");
  require_entries(average.residual_weights, source.residual_weights, n_hidden, "residual_weights");
  require_entries(average.residual_biases, source.residual_biases, n_hidden, "residual_biases");
  require_entries(average.gate_weights, source.gate_weights, n_hidden, "gate_weights");
  require_entries(average.gate_biases, source.gate_biases, n_hidden, "gate_biases");
  for (std::size_t l = 0; l < n_hidden; ++l) {
    blend(average.gamma[l], source.gamma[l], decay);
    blend(average.beta[l], source.beta[l], decay);
    blend(average.running_mean[l], source.running_mean[l], decay);
    blend(average.running_var[l], source.running_var[l], decay);
    blend(average.residual_weights[l], source.residual_weights[l], decay);
    blend(average.residual_biases[l], source.residual_biases[l], decay);
    blend(average.gate_weights[l], source.gate_weights[l], decay);
    blend(average.gate_biases[l], source.gate_biases[l], decay);
  }

  blend(average.interaction_weights, source.interaction_weights, decay);
  blend(average.interaction_biases, source.interaction_biases, decay);
  blend(average.proj_weights, source.proj_weights, decay);
  blend(average.proj_biases, source.proj_biases, decay);

  const std::size_t n_factors = source.group_weights.size();
  require_entries(average.group_weights, source.group_weights, n_factors, "group_weights");
  for (std::size_t g = 0; g < n_factors; ++g) {
    blend(average.group_weights[g], source.group_weights[g], decay);
  }
}

}  // namespace tessarok
