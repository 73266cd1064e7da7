#include "model/forward_training.h"

#include <stdexcept>
#include <string>

#include "model/dropout.h"
#include "model/kernels.h"
#include "model/network_checks.h"

namespace tessarok {

namespace {

// 1 - 0.9 as evaluated in double precision: the running averages are pinned to this value,
// not to the decimal 0.1.
constexpr double kRunningMomentum = 0.9;
constexpr double kBatchShare = 0.09999999999999998;

// Batch mean and population variance (divisor n, or weights summing to 1) of each column of z,
// written into `mean` and `var`. The weighted form also leaves z minus the mean in `centred`;
// `squares` is scratch for it.
void batch_statistics(const arma::mat& z, const arma::vec& norm_weights, arma::rowvec& mean,
                      arma::rowvec& var, arma::mat& centred, arma::mat& squares) {
  if (norm_weights.is_empty()) {
    // Armadillo's own mean and variance with normalisation by n; one row gives variance 0.
    mean = arma::mean(z, 0);
    centre_columns_with_variance(z, mean, centred, var);
    return;
  }
  mean = norm_weights.t() * z;
  centre_columns(z, mean, centred);
  squares = centred % centred;
  var = norm_weights.t() * squares;
}

// running = running * 0.9 + batch' * (1 - 0.9), element by element.
void update_running(arma::vec& running, const arma::rowvec& batch) {
  if (running.n_elem != batch.n_elem) {
    throw std::invalid_argument("running statistics: " + std::to_string(running.n_elem) +
                                " entries for a layer of " + std::to_string(batch.n_elem) +
                                " units");
  }
  for (arma::uword j = 0; j < running.n_elem; ++j) {
    running(j) = running(j) * kRunningMomentum + batch(j) * kBatchShare;
  }
}

// Sizes a per-layer sequence of the cache, keeping the storage of the entries it already has.
template <typename Store>
void keep_entries(std::vector<Store>& stores, std::size_t n) {
  stores.resize(n);
}

void size_cache(ForwardCache& cache, std::size_t n_layers) {
  const std::size_t n_hidden = n_layers - 1;
  keep_entries(cache.activations, n_layers + 1);
  for (auto* stores :
       {&cache.dense_outputs, &cache.pre_activations, &cache.centred, &cache.standardized,
        &cache.relu_outputs, &cache.gate_values, &cache.dropout_masks, &cache.projected_skips}) {
    keep_entries(*stores, n_hidden);
  }
  keep_entries(cache.batch_means, n_hidden);
  keep_entries(cache.batch_vars, n_hidden);
}

// The layers below the first hidden layer: the projection and the interaction, each only when
// switched on, leaving the network input A_0 in activations[0].
void input_step(const MLPParams& params, const NetworkOptions& options, ForwardCache& cache) {
  if (options.projection) {
    dense_layer_into(cache.input, params.proj_weights, params.proj_biases, cache.projected_input);
  } else {
    cache.projected_input = cache.input;
  }
  if (options.interaction) {
    cache.interaction_scores = cache.projected_input * params.interaction_weights;
    interaction_layer_into(cache.projected_input, cache.interaction_scores,
                           params.interaction_biases, cache.activations[0]);
  } else {
    cache.activations[0] = cache.projected_input;
  }
}

// Hidden layer l from its dense output Z to the rectified values R (and their copy in the layer
// output H), through batch normalisation when it is on. The running statistics move towards the
// batch's.
void normalise_step(std::size_t l, MLPParams& params, const NetworkOptions& options,
                    const arma::vec& norm_weights, ForwardCache& cache) {
  const arma::mat& z = cache.dense_outputs[l];
  arma::mat& t = cache.pre_activations[l];
  arma::mat& r = cache.relu_outputs[l];
  arma::mat& h = cache.activations[l + 1];
  if (!options.batch_norm) {
    t = z;
    relu_into(t, r);
    h = r;
    cache.batch_means[l].set_size(0);
    cache.batch_vars[l].set_size(0);
    cache.centred[l].reset();
    cache.standardized[l].reset();
    return;
  }
  arma::rowvec& mean = cache.batch_means[l];
  arma::rowvec& var = cache.batch_vars[l];
  // t is free until it is normalised: it holds the weighted variance's squares meanwhile.
  batch_statistics(z, norm_weights, mean, var, cache.centred[l], t);
  normalise_and_rectify(cache.centred[l], var, params.gamma[l], params.beta[l],
                        cache.standardized[l], t, r, h);
  update_running(params.running_mean[l], mean);
  update_running(params.running_var[l], var);
}

// Hidden layer l from its input activations[l] to its output activations[l + 1]: dense layer,
// normalisation and rectifier, gate, dropout, then the skip term.
void hidden_step(std::size_t l, MLPParams& params, const NetworkOptions& options,
                 double dropout_rate, const arma::vec& norm_weights, ForwardCache& cache) {
  const arma::mat& a = cache.activations[l];
  arma::mat& h = cache.activations[l + 1];
  dense_layer_into(a, params.weights[l], params.biases[l], cache.dense_outputs[l]);
  normalise_step(l, params, options, norm_weights, cache);

  arma::mat& g = cache.gate_values[l];
  if (options.gates) {
    // The gate reads the rectified values before dropout.
    dense_layer_into(cache.relu_outputs[l], params.gate_weights[l], params.gate_biases[l], g);
    sigmoid_in_place(g);
    h %= g;
  } else {
    g.reset();
  }
  arma::mat& mask = cache.dropout_masks[l];
  draw_dropout_mask_into(mask, h.n_rows, h.n_cols, dropout_rate);
  if (!mask.is_empty()) h %= mask;

  // The skip term is added after dropout, so it is never dropped.
  if (options.residual) {
    add_skip_term(h, a, params.residual_weights[l], params.residual_biases[l],
                  cache.projected_skips[l]);
  }
}

// The output layer on the last hidden layer's output, with the offset and group terms and the
// output activation.
void output_step(const MLPParams& params, const NetworkOptions& options, const OutputTerms& terms,
                 ForwardCache& cache) {
  const std::size_t n_layers = params.weights.size();
  arma::mat& output = cache.activations[n_layers];
  dense_layer_into(cache.activations[n_layers - 1], params.weights.back(), params.biases.back(),
                   output);
  apply_output_terms(output, params, terms);
  output_activation_in_place(output, options.output);
}

}  // namespace

void forward_training(MLPParams& params, const arma::mat& x, const NetworkOptions& options,
                      const arma::vec& dropout_rates, const OutputTerms& terms, ForwardCache& cache,
                      const arma::vec& norm_weights) {
  check_network_layout(params, options);
  const std::size_t n_hidden = params.weights.size() - 1;
  check_dropout_rates(dropout_rates, n_hidden);

  size_cache(cache, params.weights.size());
  cache.norm_weights = norm_weights;
  cache.input = x;  // a no-op when the caller filled cache.input itself

  input_step(params, options, cache);
  for (std::size_t l = 0; l < n_hidden; ++l) {
    hidden_step(l, params, options, dropout_rates(l), norm_weights, cache);
  }
  output_step(params, options, terms, cache);
}

}  // namespace tessarok
