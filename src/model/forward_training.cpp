#include "forward_training.h"

#include "dropout.h"
#include "kernels.h"
#include "network_checks.h"

namespace {

// 1 - 0.9 as evaluated in double precision: the running averages are pinned to this value,
// not to the decimal 0.1.
constexpr double kRunningMomentum = 0.9;
constexpr double kBatchShare = 0.09999999999999998;

struct BatchStatistics {
  arma::rowvec mean;
  arma::rowvec var;  // population variance (divisor n, or weights summing to 1)
};

BatchStatistics batch_statistics(const arma::mat& z, const arma::vec& norm_weights) {
  if (norm_weights.is_empty()) {
    // Armadillo's own mean and variance with normalisation by n; one row gives variance 0.
    return {arma::mean(z, 0), arma::var(z, 1, 0)};
  }
  arma::rowvec mean = norm_weights.t() * z;
  const arma::mat centred = z.each_row() - mean;
  arma::rowvec var = norm_weights.t() * (centred % centred);
  return {std::move(mean), std::move(var)};
}

void update_running(arma::vec& running, const arma::rowvec& batch) {
  running = running * kRunningMomentum + batch.t() * kBatchShare;
}

}  // namespace

void forward_training(MLPParams& params, arma::mat x, const NetworkOptions& options,
                      const arma::vec& dropout_rates, const OutputTerms& terms, ForwardCache& cache,
                      const arma::vec& norm_weights) {
  check_network_layout(params, options);
  const std::size_t n_layers = params.weights.size();
  const std::size_t n_hidden = n_layers - 1;
  check_dropout_rates(dropout_rates, n_hidden);

  // A cache may still hold an earlier batch; every per-layer sequence starts again.
  cache.activations.clear();
  cache.dense_outputs.clear();
  cache.pre_activations.clear();
  cache.batch_means.clear();
  cache.batch_vars.clear();
  cache.standardized.clear();
  cache.relu_outputs.clear();
  cache.gate_values.clear();
  cache.dropout_masks.clear();
  cache.norm_weights = norm_weights;
  cache.input = std::move(x);

  cache.projected_input =
      options.projection ? project_input(cache.input, params) : cache.input;
  if (options.interaction) {
    cache.interaction_scores = cache.projected_input * params.interaction_weights;
    cache.activations.push_back(interaction_layer(cache.projected_input, params));
  } else {
    cache.activations.push_back(cache.projected_input);
  }

  for (std::size_t l = 0; l < n_hidden; ++l) {
    const arma::mat& a = cache.activations.back();
    arma::mat z = dense_layer(a, params.weights[l], params.biases[l]);

    arma::mat t;
    if (options.batch_norm) {
      BatchStatistics stats = batch_statistics(z, norm_weights);
      arma::mat standardized = standardize(z, stats.mean, stats.var);
      t = scale_and_shift(standardized, params.gamma[l], params.beta[l]);
      update_running(params.running_mean[l], stats.mean);
      update_running(params.running_var[l], stats.var);
      cache.batch_means.push_back(std::move(stats.mean));
      cache.batch_vars.push_back(std::move(stats.var));
      cache.standardized.push_back(std::move(standardized));
    } else {
      t = z;
      cache.batch_means.emplace_back(0);
      cache.batch_vars.emplace_back(0);
      cache.standardized.emplace_back();
    }

    arma::mat r = relu(t);
    arma::mat h = r;
    arma::mat g;
    if (options.gates) {
      // The gate reads the rectified values before dropout.
      g = sigmoid(dense_layer(r, params.gate_weights[l], params.gate_biases[l]));
      h %= g;
    }
    arma::mat mask = draw_dropout_mask(h.n_rows, h.n_cols, dropout_rates(l));
    if (!mask.is_empty()) h %= mask;

    // The skip term is added after dropout, so it is never dropped.
    if (options.residual) {
      add_skip_term(h, a, params.residual_weights[l], params.residual_biases[l]);
    }

    cache.dense_outputs.push_back(std::move(z));
    cache.pre_activations.push_back(std::move(t));
    cache.relu_outputs.push_back(std::move(r));
    cache.gate_values.push_back(std::move(g));
    cache.dropout_masks.push_back(std::move(mask));
    // `a` refers into activations; it is not used after this push, which may reallocate.
    cache.activations.push_back(std::move(h));
  }

  arma::mat z = dense_layer(cache.activations.back(), params.weights.back(), params.biases.back());
  apply_output_terms(z, params, terms);
  cache.activations.push_back(output_activation(z, options.output_code));
}
