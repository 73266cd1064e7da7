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

// Sizes a per-layer sequence of the scratch, keeping the storage of the entries it already has.
template <typename Store>
void keep_entries(std::vector<Store>& stores, std::size_t n) {
  stores.resize(n);
}

void size_scratch(BackwardScratch& scratch, std::size_t n_layers, std::size_t n_factors) {
  const std::size_t n_hidden = n_layers - 1;
  keep_entries(scratch.gradient_at, n_layers + 1);
  keep_entries(scratch.layers, n_layers);
  for (auto* stores :
       {&scratch.masked, &scratch.gate_signals, &scratch.gated, &scratch.skip_gradients}) {
    keep_entries(*stores, n_hidden);
  }
  keep_entries(scratch.weighted_centred, n_hidden);
  keep_entries(scratch.group_weights, n_factors);
}

// The steps of one batch's backward pass, from the output down. They read the parameters as they
// were before the batch: `update` changes an entry only after the pass's last read of it.
class BackwardPass {
 public:
  BackwardPass(const MLPParams& params, const ForwardCache& cache, const NetworkOptions& options,
               BackwardScratch& scratch, const ParameterUpdater& update)
      : params_(params), cache_(cache), options_(options), scratch_(scratch), update_(update) {}

  // The table of each grouping factor, from the gradient at the output pre-activation.
  void group_step(const OutputTerms& terms, const arma::vec& group_penalties) const {
    const arma::mat& d = scratch_.gradient_at.back();
    for (std::size_t g = 0; g < terms.group_index.size(); ++g) {
      arma::mat& gradient = scratch_.group_weights[g];
      group_gradient(d, terms.group_index[g], params_.group_weights[g], group_penalties(g),
                     gradient);
      update_(&MLPParams::group_weights, g, gradient);
    }
  }

  // The output layer. `pass_down`: whether a layer below reads the gradient at its input.
  void output_step(bool pass_down) const {
    const std::size_t l = params_.weights.size() - 1;
    LayerGradients& gradients = scratch_.layers[l];
    dense_step(l, scratch_.gradient_at[l + 1], pass_down, gradients);
    update_(&MLPParams::weights, l, gradients.weights);
    update_(&MLPParams::biases, l, gradients.biases);
  }

  // Hidden layer l, from the gradient at its output to the gradient at its input (formed only
  // when `pass_down`).
  void hidden_step(std::size_t l, double dropout_rate, bool pass_down) const {
    LayerGradients& gradients = scratch_.layers[l];
    arma::mat& d = scratch_.gradient_at[l + 1];
    arma::mat& d_out = through_dropout(l, d, dropout_rate);
    // From here on this is turned into the gradient at the dense output Z in place.
    arma::mat& dz = options_.gates ? through_gate(l, d_out, gradients) : d_out;
    through_normalisation(l, dz, gradients);
    dense_step(l, dz, pass_down, gradients);
    const bool residual_matrix = options_.residual && !params_.residual_weights[l].is_empty();
    if (options_.residual) skip_step(l, d, residual_matrix, pass_down, gradients);
    update_hidden_layer(l, gradients, residual_matrix);
  }

  // The layers below the first hidden layer, from the gradient at the network input A_0.
  void input_step() const {
    const arma::mat& d = scratch_.gradient_at[0];
    if (options_.interaction) {
      const arma::mat& u = cache_.projected_input;
      scratch_.interaction_row_scores = arma::sum(d % u, 1);
      scratch_.interaction_weights = u.t() * scratch_.interaction_row_scores;
      column_sums_into(d, scratch_.interaction_biases);
      update_(&MLPParams::interaction_weights, 0, scratch_.interaction_weights);
      update_(&MLPParams::interaction_biases, 0, scratch_.interaction_biases);
      // The projection receives the gradient at the interaction output unchanged: the layer's own
      // input derivative is deliberately left out.
    }
    if (options_.projection) {
      scratch_.proj_weights = cache_.input.t() * d;
      column_sums_into(d, scratch_.proj_biases);
      update_(&MLPParams::proj_weights, 0, scratch_.proj_weights);
      update_(&MLPParams::proj_biases, 0, scratch_.proj_biases);
    }
  }

 private:
  // The weight and bias gradients of layer l from the gradient d at its dense output, and with
  // `pass_down` the gradient at its input, activations[l].
  void dense_step(std::size_t l, const arma::mat& d, bool pass_down,
                  LayerGradients& gradients) const {
    gradients.weights = cache_.activations[l].t() * d;
    column_sums_into(d, gradients.biases);
    if (pass_down) scratch_.gradient_at[l] = d * params_.weights[l].t();
  }

  // The gradient d at hidden layer l's output through its dropout mask. The skip path receives d
  // without the mask, so d is masked in place only when no skip path reads it afterwards.
  arma::mat& through_dropout(std::size_t l, arma::mat& d, double dropout_rate) const {
    arma::mat* d_out = &d;
    if (options_.residual) {
      scratch_.masked[l] = d;
      d_out = &scratch_.masked[l];
    }
    if (dropout_rate > 0.0) *d_out %= cache_.dropout_masks[l];
    return *d_out;
  }

  // The gate's gradients from d_out, the gradient at the gated output, and the gradient at the
  // rectifier output, which reaches the gated output both directly and through the gate.
  arma::mat& through_gate(std::size_t l, const arma::mat& d_out, LayerGradients& gradients) const {
    const arma::mat& r = cache_.relu_outputs[l];
    const arma::mat& gate = cache_.gate_values[l];
    arma::mat& s = scratch_.gate_signals[l];
    s = d_out % r % gate % (1.0 - gate);
    gradients.gate_weights = r.t() * s;
    column_sums_into(s, gradients.gate_biases);
    arma::mat& gated = scratch_.gated[l];
    gated = s * params_.gate_weights[l].t();
    gated += d_out % gate;
    return gated;
  }

  // Turns the gradient at the rectifier output into the gradient at the dense output Z in place,
  // through the rectifier and batch normalisation.
  void through_normalisation(std::size_t l, arma::mat& dz, LayerGradients& gradients) const {
    apply_rectifier_slope(dz, cache_.pre_activations[l]);
    if (!options_.batch_norm) return;
    const double n_rows = static_cast<double>(cache_.activations.front().n_rows);
    batchnorm_backward_in_place(dz, cache_.centred[l], cache_.batch_vars[l], cache_.standardized[l],
                                cache_.norm_weights, params_.gamma[l], n_rows, gradients.gamma,
                                gradients.beta, scratch_.weighted_centred[l]);
  }

  // The skip path of hidden layer l carries d, the gradient at the layer output before dropout:
  // the gradients of the layer's residual matrix when it has one, and with `pass_down` its share
  // of the gradient at the layer input.
  void skip_step(std::size_t l, const arma::mat& d, bool residual_matrix, bool pass_down,
                 LayerGradients& gradients) const {
    arma::mat& d_below = scratch_.gradient_at[l];
    if (!residual_matrix) {
      if (pass_down) d_below += d;  // identity skip
      return;
    }
    gradients.residual_weights = cache_.activations[l].t() * d;
    column_sums_into(d, gradients.residual_biases);
    if (pass_down) {
      scratch_.skip_gradients[l] = d * params_.residual_weights[l].t();
      d_below += scratch_.skip_gradients[l];
    }
  }

  // The Adam steps of hidden layer l, once every gradient of the layer is formed.
  void update_hidden_layer(std::size_t l, const LayerGradients& gradients,
                           bool residual_matrix) const {
    update_(&MLPParams::weights, l, gradients.weights);
    update_(&MLPParams::biases, l, gradients.biases);
    if (options_.batch_norm) {
      update_(&MLPParams::gamma, l, gradients.gamma);
      update_(&MLPParams::beta, l, gradients.beta);
    }
    if (residual_matrix) {
      update_(&MLPParams::residual_weights, l, gradients.residual_weights);
      update_(&MLPParams::residual_biases, l, gradients.residual_biases);
    }
    if (options_.gates) {
      update_(&MLPParams::gate_weights, l, gradients.gate_weights);
      update_(&MLPParams::gate_biases, l, gradients.gate_biases);
    }
  }

  const MLPParams& params_;
  const ForwardCache& cache_;
  const NetworkOptions& options_;
  BackwardScratch& scratch_;
  const ParameterUpdater& update_;
};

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
  // The gradient at the network input is formed only for the layers below it that train.
  const bool input_gradient_needed = options.interaction || options.projection;
  size_scratch(scratch, n_layers, terms.group_index.size());

  const ParameterUpdater update(params, state, lr, advance_step(state), observer);
  const BackwardPass pass(params, cache, options, scratch, update);
  // Gradient with respect to the output pre-activation (after offset and group terms).
  objective_gradient_into(cache.activations.back(), y, options, survival, row_weights,
                          scratch.gradient_at[n_layers]);
  pass.group_step(terms, group_penalties);
  pass.output_step(n_layers > 1 || input_gradient_needed);
  for (std::size_t l = n_layers - 1; l-- > 0;) {
    pass.hidden_step(l, dropout_rates(l), l > 0 || input_gradient_needed);
  }
  if (input_gradient_needed) pass.input_step();
}

}  // namespace tessarok
