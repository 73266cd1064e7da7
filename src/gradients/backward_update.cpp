#include "backward_update.h"

#include <stdexcept>
#include <string>

#include "../model/network_checks.h"
#include "batchnorm_backward.h"
#include "column_sums.h"

namespace {

void require_entries(std::size_t available, std::size_t needed, const std::string& what) {
  if (available < needed) {
    throw std::invalid_argument("backward pass: " + what + " has " + std::to_string(available) +
                                " entries but " + std::to_string(needed) + " are needed");
  }
}

// Both moment stores of one parameter kind, e.g. m_gamma and v_gamma for "gamma".
template <typename Sequence>
void require_moments(const Sequence& m, const Sequence& v, std::size_t needed,
                     const std::string& parameter) {
  require_entries(m.size(), needed, "m_" + parameter);
  require_entries(v.size(), needed, "v_" + parameter);
}

// Every sequence the pass will index must reach the last index it reads.
void check_inputs(const MLPParams& params, const AdamState& state, const ForwardCache& cache,
                  const NetworkOptions& options, const arma::vec& dropout_rates,
                  const OutputTerms& terms, const arma::vec& group_penalties) {
  check_network_layout(params, options);
  const std::size_t n_layers = params.weights.size();
  const std::size_t n_hidden = n_layers - 1;
  check_dropout_rates(dropout_rates, n_hidden);

  if (cache.activations.size() != n_layers + 1) {
    throw std::invalid_argument("backward pass: the forward cache holds " +
                                std::to_string(cache.activations.size()) +
                                " activations but a network of " + std::to_string(n_layers) +
                                " layers leaves " + std::to_string(n_layers + 1));
  }
  require_entries(cache.pre_activations.size(), n_hidden, "the cache's pre_activations");
  require_entries(cache.dropout_masks.size(), n_hidden, "the cache's dropout_masks");
  require_moments(state.m_weights, state.v_weights, n_layers, "weights");
  require_moments(state.m_biases, state.v_biases, n_layers, "biases");
  if (options.batch_norm) {
    require_entries(cache.dense_outputs.size(), n_hidden, "the cache's dense_outputs");
    require_entries(cache.batch_means.size(), n_hidden, "the cache's batch_means");
    require_entries(cache.batch_vars.size(), n_hidden, "the cache's batch_vars");
    require_entries(cache.standardized.size(), n_hidden, "the cache's standardized");
    require_moments(state.m_gamma, state.v_gamma, n_hidden, "gamma");
    require_moments(state.m_beta, state.v_beta, n_hidden, "beta");
  }
  if (options.residual) {
    require_moments(state.m_residual_weights, state.v_residual_weights, n_hidden, "residual_weights");
    require_moments(state.m_residual_biases, state.v_residual_biases, n_hidden, "residual_biases");
  }
  if (options.gates) {
    require_entries(cache.relu_outputs.size(), n_hidden, "the cache's relu_outputs");
    require_entries(cache.gate_values.size(), n_hidden, "the cache's gate_values");
    require_moments(state.m_gate_weights, state.v_gate_weights, n_hidden, "gate_weights");
    require_moments(state.m_gate_biases, state.v_gate_biases, n_hidden, "gate_biases");
  }

  const std::size_t n_factors = terms.group_index.size();
  require_entries(params.group_weights.size(), n_factors, "group_weights");
  require_entries(group_penalties.n_elem, n_factors, "group_penalties");
  require_moments(state.m_group_weights, state.v_group_weights, n_factors, "group_weights");
}

// One Adam step per parameter, all with the step number, bias corrections and learning rate of
// this batch.
class ParameterUpdater {
 public:
  ParameterUpdater(double lr, BiasCorrection correction, const GradientObserver& observer)
      : lr_(lr), correction_(correction), observer_(observer) {}

  void operator()(ParameterKind kind, std::size_t index, arma::mat& param, arma::mat& m,
                  arma::mat& v, const arma::mat& gradient) const {
    if (observer_) observer_(ParameterId{kind, index}, gradient);
    adam_update(param, m, v, gradient, lr_, correction_.c1, correction_.c2);
  }

 private:
  double lr_;
  BiasCorrection correction_;
  const GradientObserver& observer_;
};

// Sum of the gradient rows of each level (rows without a level skipped), plus the gradient of
// penalty * mean(table^2) when the penalty is positive.
arma::mat group_gradient(const arma::mat& d, const LevelIndex& levels, const arma::mat& table,
                         double penalty) {
  arma::mat gradient(arma::size(table), arma::fill::zeros);
  for (arma::uword j = 0; j < levels.n_elem; ++j) {
    const std::int32_t level = levels(j);
    // row() checks both indices: a level past the table or a position past the batch is an error.
    if (level >= 0) gradient.row(static_cast<arma::uword>(level)) += d.row(j);
  }
  if (penalty > 0.0) {
    gradient += (2.0 * penalty / static_cast<double>(table.n_elem)) * table;
  }
  return gradient;
}

// 1 where the rectifier input is strictly positive; 0 at 0 and at NaN.
arma::mat rectifier_slope(const arma::mat& pre_activation) {
  return arma::conv_to<arma::mat>::from(pre_activation > 0.0);
}

}  // namespace

void backward_update(MLPParams& params, AdamState& state, const ForwardCache& cache,
                     const arma::mat& y, double lr, const NetworkOptions& options,
                     const arma::vec& dropout_rates, const SurvivalOptions& survival,
                     const OutputTerms& terms, const arma::vec& group_penalties,
                     const arma::vec& row_weights, const GradientObserver& observer) {
  check_inputs(params, state, cache, options, dropout_rates, terms, group_penalties);
  const std::size_t n_layers = params.weights.size();
  const std::size_t n_hidden = n_layers - 1;
  const double n_rows = static_cast<double>(cache.activations.front().n_rows);

  const ParameterUpdater update(lr, advance_step(state), observer);

  // Gradient with respect to the output pre-activation (after offset and group terms).
  arma::mat d = objective_gradient(cache.activations.back(), y, options, survival, row_weights);

  for (std::size_t g = 0; g < terms.group_index.size(); ++g) {
    const arma::mat gradient = group_gradient(d, terms.group_index[g], params.group_weights[g],
                                              group_penalties(g));
    update(ParameterKind::group_weights, g, params.group_weights[g], state.m_group_weights[g],
           state.v_group_weights[g], gradient);
  }

  {
    const std::size_t l = n_layers - 1;
    const arma::mat d_weights = cache.activations[l].t() * d;
    const arma::vec d_biases = column_sums(d).t();
    arma::mat d_below = d * params.weights[l].t();  // before the layer's update
    update(ParameterKind::weights, l, params.weights[l], state.m_weights[l], state.v_weights[l],
           d_weights);
    update(ParameterKind::biases, l, params.biases[l], state.m_biases[l], state.v_biases[l],
           d_biases);
    d = std::move(d_below);
  }

  for (std::size_t l = n_hidden; l-- > 0;) {
    const arma::mat& a = cache.activations[l];
    // `d` is the gradient at the layer output; the skip path receives it without the mask.
    arma::mat d_out = d;
    if (dropout_rates(l) > 0.0) d_out %= cache.dropout_masks[l];

    arma::mat d_relu;
    arma::mat d_gate_weights;
    arma::vec d_gate_biases;
    if (options.gates) {
      const arma::mat& r = cache.relu_outputs[l];
      const arma::mat& gate = cache.gate_values[l];
      const arma::mat s = d_out % r % gate % (1.0 - gate);
      d_gate_weights = r.t() * s;
      d_gate_biases = column_sums(s).t();
      d_relu = d_out % gate + s * params.gate_weights[l].t();
    } else {
      d_relu = std::move(d_out);
    }

    arma::mat d_pre = d_relu % rectifier_slope(cache.pre_activations[l]);
    BatchNormGradients norm;
    if (options.batch_norm) {
      norm = batchnorm_backward(d_pre, cache.dense_outputs[l], cache.batch_means[l],
                                cache.batch_vars[l], cache.standardized[l], cache.norm_weights,
                                params.gamma[l], n_rows);
    } else {
      norm.dz = std::move(d_pre);
    }

    const arma::mat d_weights = a.t() * norm.dz;
    const arma::vec d_biases = column_sums(norm.dz).t();
    arma::mat d_below = norm.dz * params.weights[l].t();

    const bool residual_matrix = options.residual && !params.residual_weights[l].is_empty();
    arma::mat d_residual_weights;
    arma::vec d_residual_biases;
    if (residual_matrix) {
      d_residual_weights = a.t() * d;
      d_residual_biases = column_sums(d).t();
      d_below += d * params.residual_weights[l].t();
    } else if (options.residual) {
      d_below += d;  // identity skip
    }

    update(ParameterKind::weights, l, params.weights[l], state.m_weights[l], state.v_weights[l],
           d_weights);
    update(ParameterKind::biases, l, params.biases[l], state.m_biases[l], state.v_biases[l],
           d_biases);
    if (options.batch_norm) {
      update(ParameterKind::gamma, l, params.gamma[l], state.m_gamma[l], state.v_gamma[l],
             norm.dgamma);
      update(ParameterKind::beta, l, params.beta[l], state.m_beta[l], state.v_beta[l], norm.dbeta);
    }
    if (residual_matrix) {
      update(ParameterKind::residual_weights, l, params.residual_weights[l],
             state.m_residual_weights[l], state.v_residual_weights[l], d_residual_weights);
      update(ParameterKind::residual_biases, l, params.residual_biases[l],
             state.m_residual_biases[l], state.v_residual_biases[l], d_residual_biases);
    }
    if (options.gates) {
      update(ParameterKind::gate_weights, l, params.gate_weights[l], state.m_gate_weights[l],
             state.v_gate_weights[l], d_gate_weights);
      update(ParameterKind::gate_biases, l, params.gate_biases[l], state.m_gate_biases[l],
             state.v_gate_biases[l], d_gate_biases);
    }
    d = std::move(d_below);
  }

  // `d` is now the gradient at the network input A_0.
  if (options.interaction) {
    const arma::mat& u = cache.projected_input;
    const arma::vec row_scores = arma::sum(d % u, 1);
    const arma::vec d_weights = u.t() * row_scores;
    const arma::vec d_biases = column_sums(d).t();
    update(ParameterKind::interaction_weights, 0, params.interaction_weights,
           state.m_interaction_weights, state.v_interaction_weights, d_weights);
    update(ParameterKind::interaction_biases, 0, params.interaction_biases,
           state.m_interaction_biases, state.v_interaction_biases, d_biases);
    // The projection receives the gradient at the interaction output unchanged: the layer's own
    // input derivative is deliberately left out.
  }

  if (options.projection) {
    const arma::mat d_weights = cache.input.t() * d;
    const arma::vec d_biases = column_sums(d).t();
    update(ParameterKind::proj_weights, 0, params.proj_weights, state.m_proj_weights,
           state.v_proj_weights, d_weights);
    update(ParameterKind::proj_biases, 0, params.proj_biases, state.m_proj_biases,
           state.v_proj_biases, d_biases);
  }
}
