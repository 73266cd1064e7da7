/*
 * Checks that init_params builds parameters whose random draws, shapes and starting values follow
 * the layer widths and the option switches. One test replays the draws by hand from the same seed,
 * which pins their order as well as their values; another walks a table of layouts and checks
 * sizes and constants. The rest cover the spread of the weights, networks without hidden layers,
 * repeatability and rejected layouts. Armadillo's generator is shared state, so comparisons of
 * drawn values reset the seed first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/init_params.h"
#include "support/params_equal.h"

using namespace tessarok;

namespace {

NetworkOptions switches(bool residual, bool gates, bool interaction) {
  NetworkOptions options;
  options.residual = residual;
  options.gates = gates;
  options.interaction = interaction;
  return options;
}

// Compares exactly, with no tolerance. An empty matrix must count as all equal, since the layout
// test applies this to zero-length interaction vectors and to the table of a factor with no
// levels.
bool all_equal(const arma::mat& m, double value) { return arma::all(arma::vectorise(m) == value); }

TEST(InitParams, DrawsProjectionThenEachHiddenLayerThenOutputWithHeScale) {
  // d_0 = 4 (projection from p = 5), hidden widths 6 and 6, K = 3. Layer 0 changes width and
  // draws a residual matrix; layer 1 keeps its width and draws none.
  const NetworkOptions options = switches(true, true, true);
  arma::arma_rng::set_seed(11);
  const MLPParams params = init_params({4, 6, 6, 3}, options, 5, {3, 0});
  // One extra uniform draw records where the generator stands after init_params. The replay below
  // must end at the same place, so a surplus draw shows up even when every matrix matches.
  const double after_init = arma::randu();

  arma::arma_rng::set_seed(11);
  // Each replayed draw consumes the shared stream, so reordering these lines changes the matrices.
  // The scale is sqrt(2 / rows), here 2 / 5 because the projection takes 5 inputs.
  const arma::mat proj = arma::randn(5, 4) * std::sqrt(2.0 / 5.0);
  const arma::mat w0 = arma::randn(4, 6) * std::sqrt(2.0 / 4.0);
  const arma::mat r0 = arma::randn(4, 6) * std::sqrt(2.0 / 4.0);
  // The gate matrix is square in the layer's output width, so its fan-in is 6, whereas w0 and r0
  // of the same layer use 4.
  const arma::mat g0 = arma::randn(6, 6) * std::sqrt(2.0 / 6.0);
  const arma::mat w1 = arma::randn(6, 6) * std::sqrt(2.0 / 6.0);
  const arma::mat g1 = arma::randn(6, 6) * std::sqrt(2.0 / 6.0);
  const arma::mat w2 = arma::randn(6, 3) * std::sqrt(2.0 / 6.0);

  EXPECT_TRUE(same_matrix(params.proj_weights, proj));
  EXPECT_TRUE(same_matrix(params.weights[0], w0));
  EXPECT_TRUE(same_matrix(params.residual_weights[0], r0));
  EXPECT_TRUE(same_matrix(params.gate_weights[0], g0));
  EXPECT_TRUE(same_matrix(params.weights[1], w1));
  EXPECT_TRUE(params.residual_weights[1].is_empty());
  EXPECT_TRUE(same_matrix(params.gate_weights[1], g1));
  EXPECT_TRUE(same_matrix(params.weights[2], w2));
  EXPECT_EQ(arma::randu(), after_init);  // nothing is drawn after the output layer
}

// sizes runs from d_0 to K, so a network has one layer fewer than sizes has entries. A
// proj_input_width of 0 means no projection, and group_levels has one entry per factor, where 0 is
// an accepted count.
struct LayoutCase {
  std::string name;
  std::vector<arma::uword> sizes;
  NetworkOptions options;
  arma::uword proj_input_width;
  std::vector<arma::uword> group_levels;
};

TEST(InitParams, ShapesAndStartingValuesFollowTheLayoutForEveryOption) {
  const std::vector<LayoutCase> cases = {
      {"no options", {3, 5, 2}, switches(false, false, false), 0, {}},
      {"residual, widths differ", {3, 5, 4, 2}, switches(true, false, false), 0, {}},
      {"residual, widths equal", {3, 3, 3, 2}, switches(true, false, false), 0, {}},
      {"gates", {3, 5, 4, 2}, switches(false, true, false), 0, {}},
      {"interaction", {3, 5, 2}, switches(false, false, true), 0, {}},
      {"projection", {4, 5, 2}, switches(false, false, false), 7, {}},
      {"groups", {3, 5, 2}, switches(false, false, false), 0, {4, 0, 1}},
      {"everything", {4, 4, 6, 3}, switches(true, true, true), 2, {2}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MLPParams params = init_params(c.sizes, c.options, c.proj_input_width, c.group_levels);
    const std::size_t n_layers = c.sizes.size() - 1;
    const arma::uword d0 = c.sizes.front();
    const arma::uword k = c.sizes.back();

    ASSERT_EQ(params.weights.size(), n_layers);
    ASSERT_EQ(params.biases.size(), n_layers);
    for (std::size_t l = 0; l < n_layers; ++l) {
      EXPECT_EQ(arma::size(params.weights[l]), arma::size(c.sizes[l], c.sizes[l + 1]));
      EXPECT_FALSE(all_equal(params.weights[l], 0.0)) << "layer " << l << " is drawn";
      EXPECT_EQ(arma::size(params.biases[l]), arma::size(c.sizes[l + 1], 1));
      EXPECT_TRUE(all_equal(params.biases[l], 0.0));
    }

    // The output layer has no normalisation, residual or gate entries: {3, 5, 4, 2} gives three
    // layers but only two hidden ones.
    const std::size_t n_hidden = n_layers - 1;
    for (const auto* seq :
         {&params.gamma, &params.beta, &params.running_mean, &params.running_var}) {
      ASSERT_EQ(seq->size(), n_hidden);
    }
    ASSERT_EQ(params.residual_weights.size(), n_hidden);
    ASSERT_EQ(params.residual_biases.size(), n_hidden);
    ASSERT_EQ(params.gate_weights.size(), n_hidden);
    ASSERT_EQ(params.gate_biases.size(), n_hidden);
    for (std::size_t l = 0; l < n_hidden; ++l) {
      const arma::uword in = c.sizes[l];
      const arma::uword width = c.sizes[l + 1];
      EXPECT_EQ(params.gamma[l].n_elem, width);
      // With scale 1, shift 0, mean 0 and variance 1, batch normalisation starts out close to the
      // identity; only its epsilon changes the values.
      EXPECT_TRUE(all_equal(params.gamma[l], 1.0));
      EXPECT_TRUE(all_equal(params.beta[l], 0.0));
      EXPECT_TRUE(all_equal(params.running_mean[l], 0.0));
      EXPECT_TRUE(all_equal(params.running_var[l], 1.0));
      EXPECT_EQ(params.beta[l].n_elem, width);
      EXPECT_EQ(params.running_mean[l].n_elem, width);
      EXPECT_EQ(params.running_var[l].n_elem, width);

      // A residual matrix exists only where the width changes. For {4, 4, 6, 3} layer 0 keeps
      // width 4 and stays empty, while layer 1 gets a 4 x 6 matrix.
      if (c.options.residual && in != width) {
        EXPECT_EQ(arma::size(params.residual_weights[l]), arma::size(in, width));
        EXPECT_EQ(arma::size(params.residual_biases[l]), arma::size(width, 1));
        EXPECT_TRUE(all_equal(params.residual_biases[l], 0.0));
      } else {
        EXPECT_EQ(arma::size(params.residual_weights[l]), arma::size(0, 0));
        // An empty arma::vec still has one column, so the unused biases are 0 x 1 while the unused
        // weights are 0 x 0.
        EXPECT_EQ(arma::size(params.residual_biases[l]), arma::size(0, 1));
      }
      if (c.options.gates) {
        EXPECT_EQ(arma::size(params.gate_weights[l]), arma::size(width, width));
        EXPECT_EQ(arma::size(params.gate_biases[l]), arma::size(width, 1));
        EXPECT_TRUE(all_equal(params.gate_biases[l], 0.0));
      } else {
        EXPECT_EQ(arma::size(params.gate_weights[l]), arma::size(0, 0));
        EXPECT_EQ(arma::size(params.gate_biases[l]), arma::size(0, 1));
      }
    }

    const arma::uword interaction_len = c.options.interaction ? d0 : 0;
    EXPECT_EQ(arma::size(params.interaction_weights), arma::size(interaction_len, 1));
    EXPECT_EQ(arma::size(params.interaction_biases), arma::size(interaction_len, 1));
    EXPECT_TRUE(all_equal(params.interaction_weights, 0.0));
    EXPECT_TRUE(all_equal(params.interaction_biases, 0.0));

    if (c.proj_input_width > 0) {
      EXPECT_EQ(arma::size(params.proj_weights), arma::size(c.proj_input_width, d0));
      EXPECT_EQ(arma::size(params.proj_biases), arma::size(d0, 1));
      EXPECT_TRUE(all_equal(params.proj_biases, 0.0));
    } else {
      EXPECT_EQ(arma::size(params.proj_weights), arma::size(0, 0));
      EXPECT_EQ(arma::size(params.proj_biases), arma::size(0, 1));
    }

    // Tables are levels x K even without levels: {4, 0, 1} with K = 2 gives 4 x 2, 0 x 2 and 1 x
    // 2.
    ASSERT_EQ(params.group_weights.size(), c.group_levels.size());
    for (std::size_t g = 0; g < c.group_levels.size(); ++g) {
      EXPECT_EQ(arma::size(params.group_weights[g]), arma::size(c.group_levels[g], k));
      EXPECT_TRUE(all_equal(params.group_weights[g], 0.0));
    }
  }
}

TEST(InitParams, DrawnWeightsHaveTheHeStandardDeviation) {
  // A wide layer makes the sample standard deviation a tight estimate of sqrt(2 / fan_in).
  arma::arma_rng::set_seed(3);
  const MLPParams params = init_params({200, 300, 1}, switches(false, false, false), 0, {});
  // The target is sqrt(2 / 200) = 0.1. With 200 * 300 = 60000 draws the standard error is about
  // 0.0003, so the tolerance of 0.002 leaves room for chance but not for a wrong fan-in.
  EXPECT_NEAR(arma::stddev(arma::vectorise(params.weights[0])), std::sqrt(2.0 / 200.0), 0.002);
}

TEST(InitParams, WithoutHiddenLayersStartsAtZeroAndDrawsOnlyTheProjection) {
  arma::arma_rng::set_seed(21);
  const double first_draw = arma::randu();
  arma::arma_rng::set_seed(21);
  const MLPParams linear = init_params({3, 2}, switches(true, true, false), 0, {2});
  EXPECT_EQ(arma::randu(), first_draw);  // no draw at all
  ASSERT_EQ(linear.weights.size(), 1u);
  // A sole layer is the output layer and starts at zero instead of being drawn. The layout table
  // above therefore has no two-entry sizes, as it expects every weight matrix to be drawn.
  EXPECT_TRUE(same_matrix(linear.weights[0], arma::zeros(3, 2)));
  EXPECT_TRUE(linear.gamma.empty());
  EXPECT_TRUE(linear.residual_weights.empty());
  EXPECT_TRUE(linear.gate_weights.empty());

  arma::arma_rng::set_seed(21);
  const MLPParams projected = init_params({4, 2}, switches(false, false, false), 3, {});
  arma::arma_rng::set_seed(21);
  EXPECT_TRUE(same_matrix(projected.proj_weights, arma::randn(3, 4) * std::sqrt(2.0 / 3.0)));
  EXPECT_TRUE(same_matrix(projected.weights[0], arma::zeros(4, 2)));
}

TEST(InitParams, TheSameSeedGivesTheSameParameters) {
  const NetworkOptions options = switches(true, true, true);
  arma::arma_rng::set_seed(77);
  const MLPParams first = init_params({3, 5, 4, 2}, options, 6, {2});
  arma::arma_rng::set_seed(77);
  const MLPParams second = init_params({3, 5, 4, 2}, options, 6, {2});
  expect_same_params(first, second);

  arma::arma_rng::set_seed(78);
  const MLPParams other = init_params({3, 5, 4, 2}, options, 6, {2});
  EXPECT_FALSE(arma::approx_equal(first.weights[0], other.weights[0], "absdiff", 0.0));
}

TEST(InitParams, RejectsALayoutWithoutInputAndOutputWidths) {
  // The element {3} is a single width of 3, not three widths, so it lacks an output width.
  for (const std::vector<arma::uword>& sizes : {std::vector<arma::uword>{}, {3}}) {
    EXPECT_THROW(init_params(sizes, NetworkOptions(), 0, {}), std::invalid_argument);
  }
}

}  // namespace
