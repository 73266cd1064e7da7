/*
 * Checks the backward pass and its Adam updates on small random networks. A NetworkCase describes
 * a layout, make_batch turns it into parameters, data and targets, and a forward pass fills the
 * cache that backward_update consumes. A callback records the gradients in the order they are
 * applied, and the tests compare them with central differences, with hand-worked numbers or with a
 * replay through Adam. The random generator is reseeded before each forward pass whose dropout
 * masks must repeat. Further tests cover refused inputs and buffers reused across batches of
 * different size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "binding/mode_codes.h"
#include "gradients/backward_update.h"
#include "model/forward_training.h"
#include "support/central_difference.h"
#include "model/init_params.h"
#include "support/parameter_access.h"
#include "support/params_equal.h"
#include "support/random_network.h"

using namespace tessarok;

namespace {

constexpr unsigned kMaskSeed = 2024;  // reseeded before every pass so dropout masks repeat
constexpr arma::uword kRows = 9;

// A network layout and its options, built up by name so that each table row reads as a sentence.
struct NetworkCase {
  std::string name;
  NetworkOptions options;
  // Read only when the output is survival: 1 selects discrete time with three target columns, and
  // other values give two columns and leave the batch's survival options at their defaults.
  int survival_variant = 0;
  arma::uword p = 3;
  arma::uword projection_dim = 0;
  std::vector<arma::uword> hidden = {5};
  arma::uword k = 2;
  double dropout_rate = 0.0;
  bool row_weights = false;
  std::vector<arma::uword> group_levels;
  arma::vec penalties;
  bool offset = false;

  // The output kind goes through the binding's code mapping, so the tables below use the same
  // integer codes as callers of the binding.
  NetworkCase(std::string case_name, int output_code) : name(std::move(case_name)) {
    options.output = output_kind_from_code(output_code);
  }
  // The length of the hidden list also fixes how many dropout rates make_batch creates; an empty
  // list gives a network whose only layer is the output layer.
  NetworkCase& widths(arma::uword inputs, std::vector<arma::uword> hidden_widths,
                      arma::uword outputs) {
    p = inputs;
    hidden = std::move(hidden_widths);
    k = outputs;
    return *this;
  }
  // Width and switch are set together because make_batch sizes the network from the width, while
  // the forward and backward passes are steered by the options.
  NetworkCase& projection(arma::uword width) {
    projection_dim = width;
    options.projection = true;
    return *this;
  }
  NetworkCase& residual() {
    options.residual = true;
    return *this;
  }
  NetworkCase& gates() {
    options.gates = true;
    return *this;
  }
  NetworkCase& interaction() {
    options.interaction = true;
    return *this;
  }
  NetworkCase& batch_norm() {
    options.batch_norm = true;
    return *this;
  }
  NetworkCase& dropout(double rate) {
    dropout_rate = rate;
    return *this;
  }
  NetworkCase& weighted() {
    row_weights = true;
    return *this;
  }
  NetworkCase& offsets() {
    offset = true;
    return *this;
  }
  // This does not choose the survival output; the constructor's code 3 must do that, or the
  // variant is ignored.
  NetworkCase& survival(int variant) {
    survival_variant = variant;
    return *this;
  }
  // Both lists need one entry per factor, since training_objective looks up a penalty for each
  // group table.
  NetworkCase& groups(std::vector<arma::uword> levels, arma::vec lambda) {
    group_levels = std::move(levels);
    penalties = std::move(lambda);
    return *this;
  }
};

// Everything one training batch needs.
struct Batch {
  NetworkOptions options;
  SurvivalOptions survival;
  MLPParams params;
  arma::mat x;
  arma::mat y;
  OutputTerms terms;
  arma::vec dropout_rates;
  arma::vec row_weights;
  // Sums to one over the batch; stays empty unless the rows are weighted and batch normalisation
  // is on.
  arma::vec norm_weights;
  arma::vec group_penalties;
};

// Draws targets that are valid for the output kind and, for discrete survival, also fills in the
// batch's survival options. The case labels rely on OutputKind's integer values being equal to the
// codes the cases are built from.
arma::mat targets(const NetworkCase& c, Batch& b) {
  switch (static_cast<int>(c.options.output)) {
    case 0:
      return arma::randn(kRows, c.k);
    case 1:
      return arma::conv_to<arma::mat>::from(arma::randu(kRows, c.k) > 0.5);
    case 4:
      // Poisson targets must be whole counts: a draw of 0.7 gives floor(2.1) = 2.
      return arma::floor(3.0 * arma::randu(kRows, c.k));
    case 3: {
      arma::mat y(kRows, c.survival_variant == 1 ? 3 : 2);
      y.col(0) = 0.5 + 4.0 * arma::randu(kRows);  // distinct times
      y.col(1) = arma::conv_to<arma::vec>::from(arma::randu(kRows) > 0.4);
      // With no event the partial likelihood has no terms, so its gradient would vanish for the
      // weights too, which the gradient test does not accept. Row 0 keeps a positive weight in
      // weighted cases, and it stays in the batch when first_rows shortens it.
      y(0, 1) = 1.0;  // at least one event
      if (c.survival_variant == 1) {
        y.col(2) = 0.4 + 0.6 * arma::randu(kRows);
        b.survival.variant = SurvivalVariant::discrete_time;
        // The times lie between 0.5 and 4.5 and the grid runs from 1 to 4, so times before the
        // first and after the last grid point can occur.
        b.survival.time_grid = arma::linspace(1.0, 4.0, c.k);
        b.survival.grid_censoring_survival = 0.3 + 0.7 * arma::randu(c.k);
      }
      return y;
    }
    default: {  // one class per row for the softmax
      arma::mat y(kRows, c.k, arma::fill::zeros);
      // Classes rotate through the rows, so with three outputs rows 0 to 3 get classes 0, 1, 2 and
      // 0, and each class occurs among the nine rows.
      for (arma::uword i = 0; i < kRows; ++i) y(i, i % c.k) = 1.0;
      return y;
    }
  }
}

// Builds the same batch each time it is given the same case, because the seed is fixed here. All
// draws come from that one stream, so adding or moving a draw changes the numbers of everything
// drawn after it.
Batch make_batch(const NetworkCase& c) {
  arma::arma_rng::set_seed(7);
  Batch b;
  b.options = c.options;
  // The first width is what the layers receive, so a projection replaces the raw input width.
  // Three inputs, a projection to 4, hidden widths 4 and 5 and three outputs give {4, 4, 5, 3};
  // the raw width 3 is then handed to init_params separately, and 0 stands there when nothing is
  // projected.
  std::vector<arma::uword> sizes = {c.projection_dim > 0 ? c.projection_dim : c.p};
  sizes.insert(sizes.end(), c.hidden.begin(), c.hidden.end());
  sizes.push_back(c.k);
  b.params = init_params(sizes, c.options, c.projection_dim > 0 ? c.p : 0, c.group_levels);
  randomize_trainable(b.params);

  b.x = arma::randn(kRows, c.p);
  b.y = targets(c, b);
  if (c.offset) b.terms.offset = 0.3 * arma::randn(kRows, c.k);
  for (const arma::uword levels : c.group_levels) {
    LevelIndex index(kRows);
    // Every level and some rows without a level (-1).
    for (arma::uword i = 0; i < kRows; ++i) {
      // With three levels the rows get -1, 0, 1, 2, -1, 0 and so on; nine rows are enough to reach
      // each level of the small factors used here.
      index(i) = static_cast<std::int32_t>(i % (levels + 1)) - 1;
    }
    b.terms.group_index.push_back(index);
  }
  b.group_penalties = c.penalties;
  b.dropout_rates = arma::vec(c.hidden.size(), arma::fill::value(c.dropout_rate));
  if (c.row_weights) {
    arma::vec w = 0.2 + arma::randu(kRows);
    w(2) = 0.0;  // a row that does not count
    // Rescales the weights to sum to the row count, 9, so that their mean is 1 and the loss, which
    // is divided by the row count, keeps the scale of an unweighted one.
    w *= static_cast<double>(kRows) / arma::accu(w);
    b.row_weights = w;
    if (c.options.batch_norm) b.norm_weights = w / arma::accu(w);
  }
  return b;
}

// Runs one training pass with repeatable dropout masks. The input is a separate argument so that a
// test can feed something other than the batch's own rows, and params is not const because the
// pass moves the running statistics of the normalisation.
ForwardCache forward(const Batch& b, MLPParams& params, const arma::mat& x,
                     const NetworkOptions& options) {
  arma::arma_rng::set_seed(kMaskSeed);
  ForwardCache cache;
  forward_training(params, x, options, b.dropout_rates, b.terms, cache, b.norm_weights);
  return cache;
}

// The function whose gradient the backward pass forms: the batch loss (with the batch's row count
// as normaliser) plus every positive group penalty times the mean squared table entry. Squared
// error is halved because its starting gradient is, by design, half the loss derivative.
double training_objective(const Batch& b, MLPParams params, const arma::mat& x,
                          const NetworkOptions& options) {
  // params is this function's own copy, so the moved running statistics do not reach the caller.
  // The reseeding inside forward gives each probe the same dropout masks; with new masks the
  // differences would compare two different functions.
  const ForwardCache cache = forward(b, params, x, options);
  double loss = objective_loss(cache.activations.back(), b.y, options, b.survival, b.row_weights,
                               static_cast<double>(x.n_rows));
  // For one entry the derivative of (p - y)^2 is 2(p - y); the halved loss gives p - y, the form
  // the backward pass starts from.
  if (options.output == OutputKind::squared_error) loss *= 0.5;
  for (std::size_t g = 0; g < params.group_weights.size(); ++g) {
    const arma::mat& table = params.group_weights[g];
    if (b.group_penalties(g) > 0.0 && !table.is_empty()) {
      // The derivative for one entry w is 2 * penalty * w / (number of entries), the term the
      // backward pass has to add to that table's gradient. Zero and negative penalties add nothing
      // to the loss, so they must add nothing there either.
      loss += b.group_penalties(g) * arma::mean(arma::vectorise(arma::square(table)));
    }
  }
  return loss;
}

struct RecordedGradient {
  ParameterId id;
  arma::mat gradient;
};

// Runs the real update, which changes params and state, and returns a copy of each gradient passed
// to the callback, in call order. The copies stay valid whatever happens to the matrix after the
// callback returns.
std::vector<RecordedGradient> record_backward(const Batch& b, MLPParams& params, AdamState& state,
                                              const ForwardCache& cache, double lr) {
  std::vector<RecordedGradient> recorded;
  backward_update(params, state, cache, b.y, lr, b.options, b.dropout_rates, b.survival, b.terms,
                  b.group_penalties, b.row_weights, [&](const ParameterId& id, const arma::mat& g) {
                    recorded.push_back({id, g});
                  });
  return recorded;
}

// One training batch on a copy of the batch's parameters. Adam stays live with a large step, so
// a gradient passed down with already-updated parameters would disagree with the differences.
std::vector<RecordedGradient> train_one_batch(const Batch& b) {
  // The Adam steps and the running statistics change only this copy. b.params stays at the point
  // where the gradients were formed, which is where difference_gradient takes its differences.
  MLPParams params = b.params;
  AdamState state = init_adam_state(params);
  const ForwardCache cache = forward(b, params, b.x, b.options);
  return record_backward(b, params, state, cache, 0.05);
}

arma::mat difference_gradient(const Batch& b, const ParameterId& id) {
  MLPParams base = b.params;
  return central_difference(parameter(base, id), [&](const arma::mat& probe) {
    MLPParams values = b.params;
    parameter(values, id) = probe;
    return training_objective(b, values, b.x, b.options);
  });
}

// Names the parameters whose gradient may be zero in the gradient test. Gate and residual biases
// are not among them, so a vanishing gradient there is a failure.
bool is_bias(const ParameterId& id) {
  return id.field == "biases" || id.field == "interaction_biases" || id.field == "proj_biases";
}

bool is_projection(const ParameterId& id) {
  return id.field == "proj_weights" || id.field == "proj_biases";
}

// Shared by the gradient test, the projection test and the buffer test, so a new row is exercised
// by all three. Only the two rows with every option combine projection and interaction, and the
// projection test runs on those alone.
std::vector<NetworkCase> gradient_cases() {
  // The widths decide which kind of skip a residual layer gets. Widths 4, 4, 4 keep their size and
  // use identity skips, 3, 5, 3 change at both hidden layers and need weights, and 3, 5, 5 has one
  // of each.
  return {
      NetworkCase("squared error", 0),
      NetworkCase("squared error, weighted rows and weighted normalisation", 0)
          .widths(3, {5, 4}, 2)
          .batch_norm()
          .weighted(),
      NetworkCase("sigmoid, unweighted normalisation and gates", 1)
          .widths(3, {4, 3}, 2)
          .batch_norm()
          .gates(),
      NetworkCase("softmax, identity skips and dropout", 2)
          .widths(4, {4, 4}, 3)
          .residual()
          .dropout(0.3),
      NetworkCase("softmax, projected skips, gates, weighted normalisation", 2)
          .widths(3, {5, 3}, 3)
          .residual()
          .gates()
          .batch_norm()
          .weighted(),
      NetworkCase("poisson, offset, penalised and unpenalised groups", 4)
          .widths(3, {4}, 2)
          .offsets()
          .groups({3, 2}, {0.7, 0.0}),
      NetworkCase("discrete survival, weighted, normalisation and gates", 3)
          .survival(1)
          .widths(3, {4}, 4)
          .batch_norm()
          .gates()
          .weighted(),
      NetworkCase("discrete survival, identity skips and dropout", 3)
          .survival(1)
          .widths(3, {3, 3}, 3)
          .residual()
          .dropout(0.25),
      NetworkCase("cox, mixed skips and dropout", 3).widths(3, {5, 5}, 1).residual().dropout(0.25),
      NetworkCase("cox, weighted rows and normalisation, penalised group", 3)
          .widths(3, {4}, 1)
          .batch_norm()
          .weighted()
          .groups({3}, {0.5}),
      NetworkCase("no hidden layer, projection, groups with a negative penalty", 1)
          .widths(3, {}, 2)
          .projection(4)
          .groups({2, 3}, {0.4, -1.0}),
      NetworkCase("interaction without projection", 0).widths(3, {4}, 1).interaction(),
      NetworkCase("projection without interaction, gates and normalisation", 2)
          .widths(3, {4}, 3)
          .projection(5)
          .gates()
          .batch_norm(),
      NetworkCase("every option, softmax", 2)
          .widths(3, {4, 5}, 3)
          .projection(4)
          .interaction()
          .residual()
          .gates()
          .batch_norm()
          .dropout(0.2)
          .weighted()
          .offsets()
          .groups({3, 2}, {0.5, 0.0}),
      NetworkCase("every option, poisson, unweighted", 4)
          .widths(3, {5, 5}, 2)
          .projection(4)
          .interaction()
          .residual()
          .gates()
          .batch_norm()
          .dropout(0.2)
          .offsets()
          .groups({2}, {0.3}),
  };
}

TEST(BackwardUpdate, EveryGradientMatchesCentralDifferencesOfTheBatchObjective) {
  for (const NetworkCase& c : gradient_cases()) {
    SCOPED_TRACE(c.name);
    const Batch b = make_batch(c);
    const std::vector<RecordedGradient> recorded = train_one_batch(b);
    // An empty record would let the loop below pass without checking anything.
    ASSERT_FALSE(recorded.empty());
    for (const RecordedGradient& r : recorded) {
      // With the interaction layer on, the projection gradient is checked against its own rule.
      if (r.gradient.is_empty() || (c.options.interaction && is_projection(r.id))) continue;
      SCOPED_TRACE(describe(r.id));
      const arma::mat numeric = difference_gradient(b, r.id);
      // Stops before relative_error is given two matrices of different shape.
      ASSERT_EQ(arma::size(r.gradient), arma::size(numeric));
      // Below this size the numeric gradient is only rounding noise, and a relative error against
      // it would mean nothing.
      if (arma::abs(numeric).max() < 1e-8) {
        // The objective ignores a shift here: a bias in front of a normalisation, or the output
        // bias of the partial likelihood. Only a bias may vanish, and then exactly.
        EXPECT_TRUE(is_bias(r.id));
        // The bound is far tighter than the threshold above because the analytic gradient cancels
        // up to rounding, without the noise of a difference quotient.
        EXPECT_LT(arma::abs(r.gradient).max(), 1e-12);
        continue;
      }
      EXPECT_LT(relative_error(r.gradient, numeric), 1e-6);
    }
  }
}

TEST(BackwardUpdate, WithInteractionTheProjectionReceivesTheGradientAtTheInteractionOutput) {
  // The gradient D at the interaction output is the derivative of the objective in the network
  // input A_0: the rest of the network, without projection and interaction, applied to A_0.
  for (const NetworkCase& c : gradient_cases()) {
    if (!(c.options.interaction && c.options.projection)) continue;
    SCOPED_TRACE(c.name);
    const Batch b = make_batch(c);
    MLPParams params = b.params;
    // The first activation is the input of the layers, after projection and interaction. The pass
    // works on a copy of the parameters because it moves their running statistics.
    const arma::mat a0 = forward(b, params, b.x, b.options).activations.front();
    // With both switches off, a probe handed in as x goes straight into the first layer. The
    // parameters of the projection and the interaction stay in the struct but are not used.
    NetworkOptions downstream = b.options;
    downstream.projection = false;
    downstream.interaction = false;
    const arma::mat d = central_difference(a0, [&](const arma::mat& probe) {
      return training_objective(b, b.params, probe, downstream);
    });

    for (const RecordedGradient& r : train_one_batch(b)) {
      if (r.id.field == "proj_weights") {
        // D is taken as if it stood at the projection's own output, which gives x'D: 3 by 9 times
        // 9 by 4, the 3 by 4 shape of the weights. Passing D back through the interaction first
        // would give a different matrix and fail the first check.
        EXPECT_LT(relative_error(r.gradient, b.x.t() * d), 1e-6);
        // The simplification matters here: this is not the derivative of the objective.
        EXPECT_GT(relative_error(r.gradient, difference_gradient(b, r.id)), 1e-3);
      }
      if (r.id.field == "proj_biases") {
        // A bias is added to each row alike, so its gradient is the column sum of D, turned into a
        // column vector.
        EXPECT_LT(relative_error(r.gradient, arma::sum(d, 0).t()), 1e-6);
      }
    }
  }
}

// Lists the parameters in the order in which one batch reports them, dropping the gradients.
std::vector<ParameterId> call_order(const NetworkCase& c) {
  std::vector<ParameterId> order;
  for (const RecordedGradient& r : train_one_batch(make_batch(c))) order.push_back(r.id);
  return order;
}

TEST(BackwardUpdate, CallsAdamInTheDocumentedOrder) {
  // Hidden layer 0 keeps its width (identity skip, no residual update); layer 1 changes it.
  const NetworkCase every = NetworkCase("every option", 2)
                                .widths(3, {4, 5}, 2)
                                .projection(4)
                                .interaction()
                                .residual()
                                .gates()
                                .batch_norm()
                                .dropout(0.2)
                                .groups({3, 2}, {0.5, 0.0});
  // The group tables come first in factor order, then the layers from the output back to the
  // input, and last the interaction and the projection. With two hidden layers the output layer
  // has index 2. Within a hidden layer the order is weights, biases, normalisation, residual and
  // gates.
  const std::vector<ParameterId> expected = {{"group_weights", 0},
                                             {"group_weights", 1},
                                             {"weights", 2},
                                             {"biases", 2},
                                             {"weights", 1},
                                             {"biases", 1},
                                             {"gamma", 1},
                                             {"beta", 1},
                                             {"residual_weights", 1},
                                             {"residual_biases", 1},
                                             {"gate_weights", 1},
                                             {"gate_biases", 1},
                                             {"weights", 0},
                                             {"biases", 0},
                                             {"gamma", 0},
                                             {"beta", 0},
                                             {"gate_weights", 0},
                                             {"gate_biases", 0},
                                             {"interaction_weights", 0},
                                             {"interaction_biases", 0},
                                             {"proj_weights", 0},
                                             {"proj_biases", 0}};
  // Equality covers names, indices and length, so a missing, repeated or additional call fails as
  // well as a swapped one.
  EXPECT_EQ(call_order(every), expected);

  const NetworkCase plain = NetworkCase("no options", 0).widths(3, {4, 3}, 2);
  const std::vector<ParameterId> plain_order = {{"weights", 2}, {"biases", 2},  {"weights", 1},
                                                {"biases", 1},  {"weights", 0}, {"biases", 0}};
  EXPECT_EQ(call_order(plain), plain_order);

  // Without hidden layers, interaction or projection: one call per factor, then the output layer.
  const NetworkCase linear = NetworkCase("linear", 1).widths(3, {}, 2).groups({2, 4}, {0.0, 0.0});
  // With no hidden layer the output layer has index 0. Penalties of zero do not remove the
  // factors' updates, because the rows still contribute to those gradients.
  const std::vector<ParameterId> linear_order = {
      {"group_weights", 0}, {"group_weights", 1}, {"weights", 0}, {"biases", 0}};
  EXPECT_EQ(call_order(linear), linear_order);
}

TEST(BackwardUpdate, ReplayingTheObservedGradientsThroughAdamReproducesEveryBatch) {
  // Each batch counts one step and shares its bias corrections; each gradient goes to the stores
  // of its own parameter. The first batch uses 1 - 0.9 and 1 - 0.999 as doubles.
  const NetworkCase every = NetworkCase("every option", 2)
                                .widths(3, {4, 5}, 2)
                                .projection(4)
                                .interaction()
                                .residual()
                                .gates()
                                .batch_norm()
                                .dropout(0.2)
                                .weighted()
                                .groups({3, 2}, {0.5, 0.0});
  const Batch b = make_batch(every);
  MLPParams params = b.params;
  AdamState state = init_adam_state(params);
  const double lr = 0.01;
  // Parameters and optimiser state carry over between the rounds, so from the second batch on the
  // moments are no longer zero and the bias corrections have changed.
  for (int t = 1; t <= 3; ++t) {
    SCOPED_TRACE(t);
    const ForwardCache cache = forward(b, params, b.x, b.options);
    // Both copies are taken after the forward pass and before the backward pass, so the replay
    // starts from exactly what backward_update starts from. Copying earlier would leave the
    // running statistics different at the end.
    MLPParams replayed = params;  // running statistics already moved by the forward pass
    AdamState replayed_state = state;
    const std::vector<RecordedGradient> recorded = record_backward(b, params, state, cache, lr);

    // The corrections shrink the early bias towards zero: at t = 2 they are 1 - 0.81 = 0.19 and 1
    // - 0.998001 = 0.001999.
    const double c1 = t == 1 ? 0.09999999999999998 : 1.0 - std::pow(0.9, t);
    const double c2 = t == 1 ? 0.0010000000000000009 : 1.0 - std::pow(0.999, t);
    for (const RecordedGradient& r : recorded) {
      // The stores belong to replayed_state, so adam_update advances the replay's moments and the
      // comparison below covers them too.
      const MomentStores stores = moments(replayed_state, r.id);
      adam_update(parameter(replayed, r.id), stores.m, stores.v, r.gradient, lr, c1, c2);
    }
    // Many parameters are updated in a batch, yet the counter rises by one. The replay's own
    // counter is not advanced and so is not compared.
    EXPECT_EQ(state.step, t);
    // A parameter that backward_update changed without reporting it, or reported with another
    // gradient than it applied, would differ here.
    expect_same_params(params, replayed);
    expect_same_params(state.first, replayed_state.first);
    expect_same_params(state.second, replayed_state.second);
  }
}

TEST(BackwardUpdate, GroupGradientSumsRowsPerLevelAndAddsOnlyAPositivePenalty) {
  // A linear network with zero weights: the output is the group term, so with squared error
  // D = (P - Y) / n = ((0.5, 0, 0.5) - (1, 2, 3)) / 3 for the levels 0, none, 0.
  MLPParams params = init_params({1, 1}, NetworkOptions(), 0, {2, 2});
  params.group_weights[0] = arma::vec{0.5, 1.0};
  params.group_weights[1] = arma::vec{2.0, -4.0};
  OutputTerms terms;
  // A level of -1 adds nothing to the output, so row 1 predicts 0 and the whole second factor
  // leaves the predictions alone.
  terms.group_index = {LevelIndex{0, -1, 0}, LevelIndex{-1, -1, -1}};
  // With inputs of zero the layer weights cannot affect the output, whatever their values are.
  const arma::mat x = arma::zeros(3, 1);
  const arma::mat y = arma::vec{1.0, 2.0, 3.0};
  struct Case {
    double penalty;
    arma::vec first;   // gradient of table 0
    arma::vec second;  // table 1 has no rows: only its penalty term
  };
  // Level 0 gets (-0.5 - 2.5) / 3 = -1; the penalty adds 2 * lambda / 2 times the table.
  const std::vector<Case> cases = {
      {0.3, {-1.0 + 0.15, 0.3}, {0.6, -1.2}},
      {0.0, {-1.0, 0.0}, {0.0, 0.0}},
      {-2.0, {-1.0, 0.0}, {0.0, 0.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.penalty);
    // A fresh copy for each penalty, since the update moves the tables; the next case would
    // otherwise start from other predictions than the worked ones.
    MLPParams trained = params;
    AdamState state = init_adam_state(trained);
    ForwardCache cache;
    forward_training(trained, x, NetworkOptions(), arma::vec(), terms, cache, arma::vec());
    std::vector<arma::mat> seen;
    backward_update(trained, state, cache, y, 0.1, NetworkOptions(), arma::vec(), SurvivalOptions(),
                    terms, arma::vec{c.penalty, c.penalty}, arma::vec(),
                    [&](const ParameterId& id, const arma::mat& g) {
                      if (id.field == "group_weights") seen.push_back(g);
                    });
    ASSERT_EQ(seen.size(), 2u);
    // The position in seen is the factor's index only because the group tables are reported in
    // factor order.
    EXPECT_TRUE(arma::approx_equal(seen[0], arma::mat(c.first), "absdiff", 1e-15));
    EXPECT_TRUE(arma::approx_equal(seen[1], arma::mat(c.second), "absdiff", 1e-15));
  }
}

TEST(BackwardUpdate, ARectifierInputOfExactlyZeroPassesNoGradient) {
  // One hidden unit: row 0 has input 0, so its pre-activation is exactly 0; row 1 has input 1.
  // With unit weights D = (P - Y) / 2 = ((0, 1) - (1, 0)) / 2, and only row 1 reaches the
  // hidden bias: its gradient is 0.5, not 0.5 - 0.5.
  MLPParams params = init_params({1, 1, 1}, NetworkOptions(), 0, {});
  params.weights[0] = arma::mat{1.0};
  params.weights[1] = arma::mat{1.0};
  const arma::mat x = arma::vec{0.0, 1.0};
  const arma::mat y = arma::vec{1.0, 0.0};
  AdamState state = init_adam_state(params);
  ForwardCache cache;
  forward_training(params, x, NetworkOptions(), arma::vec{0.0}, OutputTerms(), cache, arma::vec());
  // Starts at a value other than the expected one, so the test also fails if the callback is never
  // called for the hidden bias.
  double hidden_bias_gradient = 0.0;
  backward_update(params, state, cache, y, 0.1, NetworkOptions(), arma::vec{0.0}, SurvivalOptions(),
                  OutputTerms(), arma::vec(), arma::vec(),
                  [&](const ParameterId& id, const arma::mat& g) {
                    if (id.field == "biases" && id.index == 0) hidden_bias_gradient = g(0);
                  });
  // Exact equality is possible because all values on the way are zeros, ones and halves, which
  // doubles hold without rounding. Letting row 0 through would give -0.5 + 0.5 = 0.
  EXPECT_EQ(hidden_bias_gradient, 0.5);
}

TEST(BackwardUpdate, RejectsInputsThatDoNotFitTheNetwork) {
  struct BadInput {
    std::string name;
    // Changes one thing in inputs that fitted together until then, so the exception can be put
    // down to that change.
    std::function<void(Batch&, ForwardCache&, AdamState&)> spoil;
  };
  // The second factor has two levels, 0 and 1, so level 2 is the first one beyond its table. The
  // layout has two factors and two hidden layers, so the single penalty and the single dropout
  // rate are each one entry short.
  const std::vector<BadInput> cases = {
      {"fewer group penalties than factors",
       [](Batch& b, ForwardCache&, AdamState&) { b.group_penalties = {0.5}; }},
      {"fewer dropout rates than hidden layers",
       [](Batch& b, ForwardCache&, AdamState&) { b.dropout_rates = {0.2}; }},
      {"a cache of another network",
       [](Batch&, ForwardCache& cache, AdamState&) { cache.activations.pop_back(); }},
      {"a cache without the masks of every layer",
       [](Batch&, ForwardCache& cache, AdamState&) { cache.dropout_masks.pop_back(); }},
      {"an optimiser state of another network",
       [](Batch&, ForwardCache&, AdamState& state) { state.first.gamma.pop_back(); }},
      {"a group level beyond its table",
       [](Batch& b, ForwardCache&, AdamState&) { b.terms.group_index[1](4) = 2; }},
      {"a group index longer than the batch",
       [](Batch& b, ForwardCache&, AdamState&) { b.terms.group_index[0].resize(kRows + 1); }},
      {"targets of another shape",
       [](Batch& b, ForwardCache&, AdamState&) { b.y = arma::zeros(kRows, 3); }},
      {"survival without a status column",
       [](Batch& b, ForwardCache&, AdamState&) {
         // The output kind changes only after the forward pass, so the cache still fits the
         // network. A survival target holds times in column 0 and the status in column 1, and this
         // one has a single column.
         b.options.output = OutputKind::survival;
         b.y = arma::zeros(kRows, 1);
       }},
  };
  const NetworkCase layout = NetworkCase("every option", 0)
                                 .widths(3, {4, 5}, 1)
                                 .residual()
                                 .gates()
                                 .batch_norm()
                                 .dropout(0.2)
                                 .groups({3, 2}, {0.5, 0.0});
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case because spoil alters the batch, the cache and the optimiser state in
    // place.
    Batch b = make_batch(layout);
    MLPParams params = b.params;
    AdamState state = init_adam_state(params);
    // The forward pass comes before spoil so that it sees valid inputs; the error has to come from
    // backward_update itself.
    ForwardCache cache = forward(b, params, b.x, b.options);
    c.spoil(b, cache, state);
    EXPECT_THROW(backward_update(params, state, cache, b.y, 0.1, b.options, b.dropout_rates,
                                 b.survival, b.terms, b.group_penalties, b.row_weights),
                 std::logic_error);
  }
}

}  // namespace

namespace {

// The first `rows` rows of a batch, with its weights renormalised for the batch statistics.
Batch first_rows(const Batch& b, arma::uword rows) {
  // rows must be at least 1, because rows - 1 is unsigned and would wrap around at zero.
  Batch part = b;
  const arma::uvec kept = arma::regspace<arma::uvec>(0, rows - 1);
  part.x = b.x.rows(kept);
  part.y = b.y.rows(kept);
  part.terms = select_rows(b.terms, kept);
  if (!b.row_weights.is_empty()) {
    // The kept weights are not rescaled, so their mean need not be 1 in the shorter batch; only
    // the normalisation weights are made to sum to one again. The zero weight sits in row 2, so
    // even the two-row batch has a positive sum to divide by.
    part.row_weights = b.row_weights.rows(kept);
    if (!b.norm_weights.is_empty())
      part.norm_weights = part.row_weights / arma::accu(part.row_weights);
  }
  return part;
}

}  // namespace

// The training loop keeps one cache and one scratch for a whole run, and the last batch of an
// epoch is shorter. Whatever a buffer still holds from an earlier batch must not leak into the
// next.
TEST(BackwardUpdate, BuffersKeptAcrossBatchesOfChangingSizeGiveTheResultsOfFreshOnes) {
  for (const NetworkCase& c : gradient_cases()) {
    SCOPED_TRACE(c.name);
    const Batch b = make_batch(c);
    // Two runs go side by side, each with its own parameters and Adam state that carry over from
    // batch to batch. They differ only in their buffers: one cache and one scratch for the whole
    // run against new ones for each batch.
    MLPParams kept_params = b.params;
    MLPParams fresh_params = b.params;
    AdamState kept_state = init_adam_state(b.params);
    AdamState fresh_state = init_adam_state(b.params);
    ForwardCache kept_cache;
    BackwardScratch kept_scratch;
    // The sizes shrink, grow back and shrink further, so a buffer is met both with too many rows
    // from before and with too few.
    for (const arma::uword rows : {kRows, arma::uword{4}, kRows, arma::uword{2}}) {
      const Batch part = first_rows(b, rows);
      arma::arma_rng::set_seed(kMaskSeed + rows);
      forward_training(kept_params, part.x, part.options, part.dropout_rates, part.terms,
                       kept_cache, part.norm_weights);
      backward_update(kept_params, kept_state, kept_cache, part.y, 0.05, part.options,
                      part.dropout_rates, part.survival, part.terms, part.group_penalties,
                      part.row_weights, kept_scratch);
      // The same seed as for the kept run, so that both draw the same dropout masks; otherwise the
      // runs would differ for a reason that has nothing to do with the buffers.
      arma::arma_rng::set_seed(kMaskSeed + rows);
      ForwardCache fresh_cache;
      forward_training(fresh_params, part.x, part.options, part.dropout_rates, part.terms,
                       fresh_cache, part.norm_weights);
      backward_update(fresh_params, fresh_state, fresh_cache, part.y, 0.05, part.options,
                      part.dropout_rates, part.survival, part.terms, part.group_penalties,
                      part.row_weights);
    }
    // One comparison at the end is enough, since a wrong step in an earlier batch carries on into
    // the final parameters.
    expect_same_params(kept_params, fresh_params);
  }
}
