#include "gradients/backward_update.h"

#include <stdexcept>
#include <string>

#include "model/kernels.h"
#include "model/network_checks.h"
#include "gradients/batchnorm_backward.h"
#include "numeric/ordered_sums.h"
#include "model/require_entries.h"

namespace tessarok {

namespace {

// The sequences of the forward cache that the pass reads, one entry per hidden layer.
void require_cache_entries(std::size_t available, std::size_t needed, const char* field) {
  require_entries(available, needed, "backward pass: the forward cache", field,
                  "a network of this many layers");
}

// Both moment sets must have an entry for every entry of every trained field; the update then
// checks each entry's shape.
void require_moment_layout(const MLPParams& params, const AdamState& state) {
  visit_field_members<false>([&](const char* name, FieldExtent, auto member) {
    const std::size_t needed = entry_count(params.*member);
    require_entries(entry_count(state.first.*member), needed, "backward pass: first moments", name,
                    "the parameter set");
    require_entries(entry_count(state.second.*member), needed, "backward pass: second moments",
                    name, "the parameter set");
  });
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
  require_cache_entries(cache.pre_activations.size(), n_hidden, "pre_activations");
  require_cache_entries(cache.dropout_masks.size(), n_hidden, "dropout_masks");
  if (options.batch_norm) {
    require_cache_entries(cache.dense_outputs.size(), n_hidden, "dense_outputs");
    require_cache_entries(cache.centred.size(), n_hidden, "centred");
    require_cache_entries(cache.batch_means.size(), n_hidden, "batch_means");
    require_cache_entries(cache.batch_vars.size(), n_hidden, "batch_vars");
    require_cache_entries(cache.standardized.size(), n_hidden, "standardized");
  }
  if (options.gates) {
    require_cache_entries(cache.relu_outputs.size(), n_hidden, "relu_outputs");
    require_cache_entries(cache.gate_values.size(), n_hidden, "gate_values");
  }
  require_moment_layout(params, state);

  const std::size_t n_factors = terms.group_index.size();
  const char* factors = "the batch's grouping factors";
  require_entries(params.group_weights.size(), n_factors, "backward pass", "group_weights",
                  factors);
  require_entries(group_penalties.n_elem, n_factors, "backward pass", "group_penalties", factors);
}

// One Adam step per parameter entry, all with the step number, bias corrections and learning
// rate of this batch. The entry and its two moment stores are found by one member pointer.
class ParameterUpdater {
 public:
  ParameterUpdater(MLPParams& params, AdamState& state, double lr, BiasCorrection correction,
                   const GradientObserver& observer)
      : params_(params), state_(state), lr_(lr), correction_(correction), observer_(observer) {}

  template <typename Field>
  void operator()(Field MLPParams::*field, std::size_t index, const arma::mat& gradient) const {
    if (observer_) observer_(ParameterId{field_name(field), index}, gradient);
    adam_update(field_entry(params_.*field, index), field_entry(state_.first.*field, index),
                field_entry(state_.second.*field, index), gradient, lr_, correction_.c1,
                correction_.c2);
  }

 private:
  MLPParams& params_;
  AdamState& state_;
  double lr_;
  BiasCorrection correction_;
  const GradientObserver& observer_;
};

// Sum of the gradient rows of each level (rows without a level skipped), plus the gradient of
// penalty * mean(table^2) when the penalty is positive.
void group_gradient(const arma::mat& d, const LevelIndex& levels, const arma::mat& table,
                    double penalty, arma::mat& gradient) {
  gradient.zeros(arma::size(table));
  for (arma::uword j = 0; j < levels.n_elem; ++j) {
    const std::int32_t level = levels(j);
    // row() checks both indices: a level past the table or a position past the batch is an error.
    if (level >= 0) gradient.row(static_cast<arma::uword>(level)) += d.row(j);
  }
  if (penalty > 0.0) {
    gradient += (2.0 * penalty / static_cast<double>(table.n_elem)) * table;
  }
}

// Multiplies d by the rectifier's slope at the rectifier input.
void apply_rectifier_slope(arma::mat& d, const arma::mat& pre_activation) {
  arma::arma_assert_same_size(d, pre_activation, "rectifier slope");
  double* out = d.memptr();
  const double* t = pre_activation.memptr();
  in_pairs(d.n_elem, [&](auto kind, arma::uword i) {
    store(out + i, load(out + i, kind) * rectifier_slope(load(t + i, kind)));
  });
}

template <typename Store>
void keep_entries(std::vector<Store>& stores, std::size_t n) {
  stores.resize(n);
}

}  // namespace

void backward_update(MLPParams& params, AdamState& state, const ForwardCache& cache,
                     const arma::mat& y, double lr, const NetworkOptions& options,
                     const arma::vec& dropout_rates, const SurvivalOptions& survival,
                     const OutputTerms& terms, const arma::vec& group_penalties,
                     const arma::vec& row_weights, const GradientObserver& observer) {
  BackwardScratch scratch;
  backward_update(params, state, cache, y, lr, options, dropout_rates, survival, terms,
                  group_penalties, row_weights, scratch, observer);
}

void backward_update(MLPParams& params, AdamState& state, const ForwardCache& cache,
                     const arma::mat& y, double lr, const NetworkOptions& options,
                     const arma::vec& dropout_rates, const SurvivalOptions& survival,
                     const OutputTerms& terms, const arma::vec& group_penalties,
                     const arma::vec& row_weights, BackwardScratch& scratch,
                     const GradientObserver& observer) {
  check_inputs(params, state, cache, options, dropout_rates, terms, group_penalties);
  const std::size_t n_layers = params.weights.size();
  const std::size_t n_hidden = n_layers - 1;
  const double n_rows = static_cast<double>(cache.activations.front().n_rows);
  // The gradient at the network input is formed only for the layers below it that train.
  const bool input_gradient_needed = options.interaction || options.projection;

  keep_entries(scratch.gradient_at, n_layers + 1);
  keep_entries(scratch.layers, n_layers);
  for (auto* stores :
       {&scratch.masked, &scratch.gate_signals, &scratch.gated, &scratch.skip_gradients}) {
    keep_entries(*stores, n_hidden);
  }
  keep_entries(scratch.weighted_centred, n_hidden);
  keep_entries(scratch.group_weights, terms.group_index.size());

  const ParameterUpdater update(params, state, lr, advance_step(state), observer);

  // Gradient with respect to the output pre-activation (after offset and group terms).
  objective_gradient_into(cache.activations.back(), y, options, survival, row_weights,
                          scratch.gradient_at[n_layers]);

  for (std::size_t g = 0; g < terms.group_index.size(); ++g) {
    arma::mat& gradient = scratch.group_weights[g];
    group_gradient(scratch.gradient_at[n_layers], terms.group_index[g], params.group_weights[g],
                   group_penalties(g), gradient);
    update(&MLPParams::group_weights, g, gradient);
  }

  {
    const std::size_t l = n_layers - 1;
    const arma::mat& d = scratch.gradient_at[n_layers];
    LayerGradients& gradients = scratch.layers[l];
    gradients.weights = cache.activations[l].t() * d;
    column_sums_into(d, gradients.biases);
    if (l > 0 || input_gradient_needed) {
      scratch.gradient_at[l] = d * params.weights[l].t();  // before the layer's update
    }
    update(&MLPParams::weights, l, gradients.weights);
    update(&MLPParams::biases, l, gradients.biases);
  }

  for (std::size_t l = n_hidden; l-- > 0;) {
    const arma::mat& a = cache.activations[l];
    LayerGradients& gradients = scratch.layers[l];
    // `d` is the gradient at the layer output; the skip path receives it without the mask, so
    // it is masked in place only when no skip path reads it afterwards.
    arma::mat& d = scratch.gradient_at[l + 1];
    arma::mat* d_out = &d;
    if (options.residual) {
      scratch.masked[l] = d;
      d_out = &scratch.masked[l];
    }
    if (dropout_rates(l) > 0.0) *d_out %= cache.dropout_masks[l];

    arma::mat* d_relu = d_out;
    if (options.gates) {
      const arma::mat& r = cache.relu_outputs[l];
      const arma::mat& gate = cache.gate_values[l];
      arma::mat& s = scratch.gate_signals[l];
      s = *d_out % r % gate % (1.0 - gate);
      gradients.gate_weights = r.t() * s;
      column_sums_into(s, gradients.gate_biases);
      arma::mat& gated = scratch.gated[l];
      gated = s * params.gate_weights[l].t();
      gated += *d_out % gate;
      d_relu = &gated;
    }

    // From here on *d_relu is turned into the gradient at the dense output Z in place.
    arma::mat& dz = *d_relu;
    apply_rectifier_slope(dz, cache.pre_activations[l]);
    if (options.batch_norm) {
      batchnorm_backward_in_place(dz, cache.centred[l], cache.batch_vars[l], cache.standardized[l],
                                  cache.norm_weights, params.gamma[l], n_rows, gradients.gamma,
                                  gradients.beta, scratch.weighted_centred[l]);
    }

    gradients.weights = a.t() * dz;
    column_sums_into(dz, gradients.biases);
    const bool pass_down = l > 0 || input_gradient_needed;
    arma::mat& d_below = scratch.gradient_at[l];
    if (pass_down) d_below = dz * params.weights[l].t();

    const bool residual_matrix = options.residual && !params.residual_weights[l].is_empty();
    if (residual_matrix) {
      gradients.residual_weights = a.t() * d;
      column_sums_into(d, gradients.residual_biases);
      if (pass_down) {
        scratch.skip_gradients[l] = d * params.residual_weights[l].t();
        d_below += scratch.skip_gradients[l];
      }
    } else if (options.residual && pass_down) {
      d_below += d;  // identity skip
    }

    update(&MLPParams::weights, l, gradients.weights);
    update(&MLPParams::biases, l, gradients.biases);
    if (options.batch_norm) {
      update(&MLPParams::gamma, l, gradients.gamma);
      update(&MLPParams::beta, l, gradients.beta);
    }
    if (residual_matrix) {
      update(&MLPParams::residual_weights, l, gradients.residual_weights);
      update(&MLPParams::residual_biases, l, gradients.residual_biases);
    }
    if (options.gates) {
      update(&MLPParams::gate_weights, l, gradients.gate_weights);
      update(&MLPParams::gate_biases, l, gradients.gate_biases);
    }
  }

  if (!input_gradient_needed) return;
  // The gradient at the network input A_0.
  const arma::mat& d = scratch.gradient_at[0];
  if (options.interaction) {
    const arma::mat& u = cache.projected_input;
    scratch.interaction_row_scores = arma::sum(d % u, 1);
    scratch.interaction_weights = u.t() * scratch.interaction_row_scores;
    column_sums_into(d, scratch.interaction_biases);
    update(&MLPParams::interaction_weights, 0, scratch.interaction_weights);
    update(&MLPParams::interaction_biases, 0, scratch.interaction_biases);
    // The projection receives the gradient at the interaction output unchanged: the layer's own
    // input derivative is deliberately left out.
  }

  if (options.projection) {
    scratch.proj_weights = cache.input.t() * d;
    column_sums_into(d, scratch.proj_biases);
    update(&MLPParams::proj_weights, 0, scratch.proj_weights);
    update(&MLPParams::proj_biases, 0, scratch.proj_biases);
  }
}

}  // namespace tessarok
