/*
 * Carries a batch of rows through the input stage, the hidden layers and the output layer, with
 * one matrix handing each result to the next. The layout check comes first, since the code after
 * it indexes the per-layer parameters without testing their number.
 */
#include "model/forward_inference.h"

#include "model/kernels.h"
#include "model/network_checks.h"

namespace tessarok {

arma::mat network_input(const arma::mat& x, const MLPParams& params,
                        const NetworkOptions& options) {
  arma::mat projected = options.projection ? project_input(x, params) : x;
  return options.interaction ? interaction_layer(projected, params) : projected;
}

arma::mat forward_inference(const MLPParams& params, const arma::mat& x,
                            const NetworkOptions& options, const OutputTerms& terms) {
  check_network_layout(params, options);
  const std::size_t n_layers = params.weights.size();
  // No rows, no outputs. Returning early also keeps Armadillo's row-wise operators away from
  // matrices without rows, whose column pointers are null.
  if (x.n_rows == 0) return arma::mat(0, params.weights.back().n_cols);

  arma::mat a = network_input(x, params, options);
  // The last weights entry belongs to the output layer: three entries give two hidden passes.
  for (std::size_t l = 0; l + 1 < n_layers; ++l) {
    arma::mat z = dense_layer(a, params.weights[l], params.biases[l]);
    if (options.batch_norm) {
      z = batchnorm_transform(z, params.running_mean[l].t(), params.running_var[l].t(),
                              params.gamma[l], params.beta[l]);
    }
    arma::mat h = relu(z);
    if (options.gates) {
      h %= sigmoid(dense_layer(h, params.gate_weights[l], params.gate_biases[l]));
    }
    // Added after the gate, so the skip term is not scaled by it; `a` must still hold this layer's
    // input here.
    if (options.residual) {
      add_skip_term(h, a, params.residual_weights[l], params.residual_biases[l]);
    }
    a = std::move(h);
  }

  arma::mat z = dense_layer(a, params.weights.back(), params.biases.back());
  apply_output_terms(z, params, terms);
  return output_activation(z, options.output);
}

}  // namespace tessarok
