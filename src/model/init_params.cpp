#include "model/init_params.h"

#include <cmath>
#include <stdexcept>

namespace tessarok {

namespace {

// He scale sqrt(2 / fan_in). A fan-in of 0 gives infinity, but then no element is drawn.
double he_scale(arma::uword fan_in) { return std::sqrt(2.0 / static_cast<double>(fan_in)); }

// rows x cols standard normals in storage order, each times `scale`.
arma::mat scaled_normals(arma::uword rows, arma::uword cols, double scale) {
  arma::mat draws = arma::randn<arma::mat>(rows, cols);
  draws *= scale;
  return draws;
}

}  // namespace

MLPParams init_params(const std::vector<arma::uword>& layer_sizes, const NetworkOptions& options,
                      arma::uword proj_input_width, const std::vector<arma::uword>& group_levels) {
  if (layer_sizes.size() < 2) {
    throw std::invalid_argument("init_params: layer_sizes needs the input and output widths");
  }
  request_generator_seed();

  MLPParams params;  // every field starts empty
  const std::size_t n_layers = layer_sizes.size() - 1;
  const arma::uword d0 = layer_sizes[0];

  // The statement order below is the order of the draws, which a seed must reproduce:
  // projection, then per hidden layer its weights, residual and gate matrices, then the output.
  if (proj_input_width > 0) {
    params.proj_weights = scaled_normals(proj_input_width, d0, he_scale(proj_input_width));
    params.proj_biases = arma::zeros<arma::vec>(d0);
  }

  for (std::size_t l = 0; l < n_layers; ++l) {
    const arma::uword fan_in = layer_sizes[l];
    const arma::uword width = layer_sizes[l + 1];
    // Without hidden layers the model is linear; it starts at zero so that its first output is
    // the output activation of the offset alone.
    params.weights.push_back(n_layers == 1 ? arma::mat(fan_in, width, arma::fill::zeros)
                                           : scaled_normals(fan_in, width, he_scale(fan_in)));
    params.biases.push_back(arma::zeros<arma::vec>(width));
    if (l + 1 == n_layers) break;

    params.gamma.push_back(arma::ones<arma::vec>(width));
    params.beta.push_back(arma::zeros<arma::vec>(width));
    params.running_mean.push_back(arma::zeros<arma::vec>(width));
    params.running_var.push_back(arma::ones<arma::vec>(width));

    // An empty entry selects the identity skip, so only a change of width needs a matrix.
    const bool residual_matrix = options.residual && fan_in != width;
    params.residual_weights.push_back(
        residual_matrix ? scaled_normals(fan_in, width, he_scale(fan_in)) : arma::mat());
    params.residual_biases.push_back(residual_matrix ? arma::vec(width, arma::fill::zeros)
                                                     : arma::vec());

    params.gate_weights.push_back(options.gates ? scaled_normals(width, width, he_scale(width))
                                                : arma::mat());
    params.gate_biases.push_back(options.gates ? arma::vec(width, arma::fill::zeros) : arma::vec());
  }

  // Zero interaction parameters make the layer start as the identity.
  if (options.interaction) {
    params.interaction_weights = arma::zeros<arma::vec>(d0);
    params.interaction_biases = arma::zeros<arma::vec>(d0);
  }

  const arma::uword n_outputs = layer_sizes.back();
  for (const arma::uword levels : group_levels) {
    params.group_weights.emplace_back(levels, n_outputs, arma::fill::zeros);
  }
  return params;
}

}  // namespace tessarok
