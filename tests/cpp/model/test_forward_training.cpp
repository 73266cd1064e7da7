/*
 * Pins down what the training forward pass computes, what it stores in its cache and what it
 * changes in the parameters. Several tests rebuild a result from inference or from the single
 * kernels and ask for equal matrices, while others use an identity dense layer so that the batch
 * statistics can be checked by hand. Dropout is tested through the shared random generator:
 * reseeding replays the draws, and the next number shows how many were used. The last test
 * collects inputs that must raise an exception.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/mode_codes.h"
#include "model/dropout.h"
#include "model/forward_inference.h"
#include "model/forward_training.h"
#include "model/kernels.h"
#include "model/init_params.h"
#include "support/params_equal.h"
#include "support/random_network.h"

using namespace tessarok;

namespace {

// Empty weights select the plain batch statistics.
const arma::vec kUnweighted;

// Turns on each optional part and leaves only the output kind to the caller, so the network's last
// width has to suit the code passed in.
NetworkOptions every_option(int output_code) {
  NetworkOptions options;
  options.output = output_kind_from_code(output_code);
  options.residual = true;
  options.gates = true;
  options.interaction = true;
  options.batch_norm = true;
  options.projection = true;
  return options;
}

// One hidden layer of width 2 whose dense layer is the identity, so Z equals the input rows and
// the batch statistics can be worked out by hand.
MLPParams identity_layer_network() {
  MLPParams params = init_params({2, 2, 1}, NetworkOptions(), 0, {});
  params.weights[0] = arma::eye(2, 2);
  return params;
}

TEST(ForwardTraining, AgreesWithInferenceWhenTheRunningStatisticsAreTheBatchStatistics) {
  // Without dropout the two passes differ only in the statistics they normalise with; with the
  // running statistics set to this batch's statistics they must agree to the last bit.
  arma::arma_rng::set_seed(4);
  const NetworkOptions options = every_option(2);
  // The inputs have 3 columns and are projected to the first width, 4. Two hidden layers follow,
  // of widths 4 and 5, hence the two dropout rates and two sets of statistics below.
  MLPParams params = init_params({4, 4, 5, 3}, options, 3, {3});
  randomize_trainable(params);
  const arma::mat x = arma::randn(7, 3);
  OutputTerms terms;
  terms.offset = arma::randn(7, 3);
  // One level per row for the 7 rows; the factor has levels 0 to 2, and -1 lies outside them.
  terms.group_index.push_back(LevelIndex{0, 2, -1, 1, 1, 0, 2});
  arma::vec weights = arma::randu(7);
  weights /= arma::accu(weights);

  for (const arma::vec& norm_weights : {kUnweighted, weights}) {
    // The training pass moves the running statistics of its argument, so it works on a copy and
    // both weight settings start from the same parameters.
    MLPParams trained = params;
    ForwardCache cache;
    forward_training(trained, x, options, arma::zeros(2), terms, cache, norm_weights);

    MLPParams frozen = params;
    for (std::size_t l = 0; l < 2; ++l) {
      // The cache keeps batch statistics as row vectors and the parameters keep theirs as columns,
      // hence the transposes.
      frozen.running_mean[l] = cache.batch_means[l].t();
      frozen.running_var[l] = cache.batch_vars[l].t();
    }
    EXPECT_TRUE(
        same_matrix(cache.activations.back(), forward_inference(frozen, x, options, terms)));
  }
}

TEST(ForwardTraining, WithoutNormalisationOrDropoutMatchesInferenceAndLeavesRunningStatistics) {
  arma::arma_rng::set_seed(6);
  NetworkOptions options = every_option(1);
  options.batch_norm = false;
  MLPParams params = init_params({4, 5, 4, 2}, options, 3, {});
  randomize_trainable(params);
  const arma::mat x = arma::randn(6, 3);
  // Taken before the pass, so inference uses the untouched parameters and the final comparison can
  // reveal any change.
  const MLPParams before = params;
  ForwardCache cache;
  forward_training(params, x, options, arma::zeros(2), OutputTerms(), cache, kUnweighted);
  EXPECT_TRUE(
      same_matrix(cache.activations.back(), forward_inference(before, x, options, OutputTerms())));
  expect_same_params(params, before);
}

TEST(ForwardTraining, CacheHoldsOneEntryPerHiddenLayerWithEmptyValuesForSwitchedOffParts) {
  arma::arma_rng::set_seed(2);
  const NetworkOptions plain;
  MLPParams params = init_params({3, 5, 4, 2}, plain, 0, {});
  ForwardCache cache;
  forward_training(params, arma::randn(8, 3), plain, arma::zeros(2), OutputTerms(), cache,
                   kUnweighted);
  // A second batch of another size refills the cache instead of appending to it.
  const arma::mat x = arma::randn(5, 3);
  // The batch shrinks from 8 rows to 5, so entries left over from the first call would show up in
  // the counts or sizes.
  forward_training(params, x, plain, arma::zeros(2), OutputTerms(), cache, kUnweighted);

  // Four entries for two hidden layers: the input to the first layer, one output per hidden layer,
  // and the network output.
  ASSERT_EQ(cache.activations.size(), 4u);
  for (const auto* seq : {&cache.dense_outputs, &cache.pre_activations, &cache.standardized,
                          &cache.relu_outputs, &cache.gate_values, &cache.dropout_masks}) {
    ASSERT_EQ(seq->size(), 2u);
  }
  ASSERT_EQ(cache.batch_means.size(), 2u);
  ASSERT_EQ(cache.batch_vars.size(), 2u);
  EXPECT_TRUE(same_matrix(cache.input, x));
  EXPECT_TRUE(same_matrix(cache.projected_input, x));
  EXPECT_TRUE(same_matrix(cache.activations[0], x));
  EXPECT_TRUE(cache.norm_weights.is_empty());
  for (std::size_t l = 0; l < 2; ++l) {
    // Statistics that were not computed are empty row vectors, so their size is 1 x 0 and not 0 x
    // 0.
    EXPECT_EQ(arma::size(cache.batch_means[l]), arma::size(1, 0));
    EXPECT_EQ(arma::size(cache.batch_vars[l]), arma::size(1, 0));
    EXPECT_TRUE(cache.standardized[l].is_empty());
    EXPECT_TRUE(cache.gate_values[l].is_empty());
    EXPECT_TRUE(cache.dropout_masks[l].is_empty());
    // Each dense output must follow from the activation of the same index, which is the output of
    // the step before it.
    EXPECT_TRUE(
        same_matrix(cache.dense_outputs[l],
                    dense_layer(cache.activations[l], params.weights[l], params.biases[l])));
    EXPECT_TRUE(same_matrix(cache.pre_activations[l], cache.dense_outputs[l]));
    EXPECT_TRUE(same_matrix(cache.relu_outputs[l], relu(cache.dense_outputs[l])));
    // Without gate, dropout or skip term, the rectified values pass on unchanged as the next
    // activation.
    EXPECT_TRUE(same_matrix(cache.activations[l + 1], cache.relu_outputs[l]));
  }
  EXPECT_EQ(arma::size(cache.activations.back()), arma::size(5, 2));
}

TEST(ForwardTraining, KeepsTheInteractionInputsAndTheNormalisedWeights) {
  arma::arma_rng::set_seed(12);
  const NetworkOptions options = every_option(0);
  MLPParams params = init_params({3, 3, 1}, options, 2, {});
  randomize_trainable(params);
  const arma::mat x = arma::randn(4, 2);
  const arma::vec norm_weights = {0.1, 0.2, 0.3, 0.4};
  ForwardCache cache;
  forward_training(params, x, options, arma::zeros(1), OutputTerms(), cache, norm_weights);
  const arma::mat projected = project_input(x, params);
  EXPECT_TRUE(same_matrix(cache.projected_input, projected));
  // The scores are the projected input times the interaction weights, kept apart from the
  // interaction layer's output, which becomes activation 0.
  EXPECT_TRUE(same_matrix(cache.interaction_scores, projected * params.interaction_weights));
  EXPECT_TRUE(same_matrix(cache.activations[0], interaction_layer(projected, params)));
  EXPECT_TRUE(same_matrix(cache.norm_weights, norm_weights));
}

TEST(ForwardTraining, RunningStatisticsMoveByTheDoubleOfOneMinusPointNine) {
  // Z = X: column means 2 and 4, variances with divisor n 1 and 4.
  MLPParams params = identity_layer_network();
  // Starting values differ from the batch statistics, so both the share kept and the share added
  // show in the result.
  params.running_mean[0] = {0.0, 10.0};
  params.running_var[0] = {1.0, 1.0};
  NetworkOptions options;
  options.batch_norm = true;
  ForwardCache cache;
  forward_training(params, {{1.0, 2.0}, {3.0, 6.0}}, options, arma::zeros(1), OutputTerms(), cache,
                   kUnweighted);

  EXPECT_TRUE(same_matrix(cache.batch_means[0], arma::rowvec{2.0, 4.0}));
  EXPECT_TRUE(same_matrix(cache.batch_vars[0], arma::rowvec{1.0, 4.0}));
  // The new share is 1 - 0.9 computed in double, which is 0.09999999999999998 and not 0.1. Writing
  // the factor as the literal 0.1 would give 0.2 here and break the exact comparison.
  EXPECT_EQ(params.running_mean[0](0), 0.19999999999999996);  // 0.9 * 0 + 2 * 0.09999999999999998
  EXPECT_NE(params.running_mean[0](0), 2.0 * 0.1);
  // The old mean of 10 keeps nine tenths and the batch mean of 4 adds about 0.4, so the result is
  // close to 9.4.
  EXPECT_EQ(params.running_mean[0](1), 10.0 * 0.9 + 4.0 * 0.09999999999999998);
  EXPECT_EQ(params.running_var[0](0), 0.9 + 0.09999999999999998);
  EXPECT_EQ(params.running_var[0](1), 0.9 + 4.0 * 0.09999999999999998);
  EXPECT_NE(params.running_var[0](1), 0.9 + 4.0 * 0.1);
}

TEST(ForwardTraining, WeightedBatchStatisticsUseTheNormalisedRowWeights) {
  struct Case {
    std::string name;
    arma::vec weights;
    arma::rowvec mean;
    arma::rowvec var;
  };
  // Rows (1, 2) and (3, 6).
  const std::vector<Case> cases = {
      {"quarter and three quarters", {0.25, 0.75}, {2.5, 5.0}, {0.75, 3.0}},
      {"all weight on the second row", {0.0, 1.0}, {3.0, 6.0}, {0.0, 0.0}},
  };
  NetworkOptions options;
  options.batch_norm = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MLPParams params = identity_layer_network();
    ForwardCache cache;
    forward_training(params, {{1.0, 2.0}, {3.0, 6.0}}, options, arma::zeros(1), OutputTerms(),
                     cache, c.weights);
    EXPECT_TRUE(arma::approx_equal(cache.batch_means[0], c.mean, "absdiff", 1e-15));
    EXPECT_TRUE(arma::approx_equal(cache.batch_vars[0], c.var, "absdiff", 1e-15));
  }
}

// A single row is its own mean, so its deviations and variance are zero. The standardised values
// must then be 0 and not the NaN of 0 / 0, which leaves only beta in the output, whatever gamma
// is.
TEST(ForwardTraining, NormalisingABatchOfOneRowGivesTheShift) {
  MLPParams params = identity_layer_network();
  params.gamma[0] = {3.0, -2.0};
  params.beta[0] = {0.5, 1.5};
  NetworkOptions options;
  options.batch_norm = true;
  ForwardCache cache;
  forward_training(params, {{7.0, -4.0}}, options, arma::zeros(1), OutputTerms(), cache,
                   kUnweighted);
  EXPECT_TRUE(same_matrix(cache.batch_vars[0], arma::rowvec{0.0, 0.0}));
  EXPECT_TRUE(same_matrix(cache.standardized[0], arma::mat{{0.0, 0.0}}));
  EXPECT_TRUE(same_matrix(cache.pre_activations[0], arma::mat{{0.5, 1.5}}));
}

TEST(ForwardTraining, DropoutDrawsOneUniformPerUnitColumnByColumnOnlyForPositiveRates) {
  // Hidden widths 3, 4, 2 with rates 0.4, 0 and 0.6: the middle layer draws nothing.
  arma::arma_rng::set_seed(31);
  const NetworkOptions plain;
  MLPParams params = init_params({3, 3, 4, 2, 1}, plain, 0, {});
  const arma::mat x = arma::randn(5, 3);
  const arma::vec rates = {0.4, 0.0, 0.6};

  // Reseeding after the network and inputs are drawn makes the masks the first use of the
  // generator, so the draws can be replayed below.
  arma::arma_rng::set_seed(99);
  ForwardCache cache;
  forward_training(params, x, plain, rates, OutputTerms(), cache, kUnweighted);
  const double next_after_pass = arma::randu();

  arma::arma_rng::set_seed(99);
  // The replay must follow the layer order and the shapes: 5 x 3 for the first hidden layer, then
  // 5 x 2 for the third, with Armadillo filling each matrix column by column.
  const arma::mat u0 = arma::randu(5, 3);
  const arma::mat u2 = arma::randu(5, 2);
  // Equal numbers here show that the pass used exactly 15 + 10 = 25 draws, so the middle layer
  // with rate 0 took none.
  EXPECT_EQ(next_after_pass, arma::randu());

  EXPECT_TRUE(same_matrix(cache.dropout_masks[0], dropout_mask(u0, 0.4)));
  EXPECT_TRUE(cache.dropout_masks[1].is_empty());
  EXPECT_TRUE(same_matrix(cache.dropout_masks[2], dropout_mask(u2, 0.6)));
  EXPECT_TRUE(same_matrix(cache.activations[1], cache.relu_outputs[0] % cache.dropout_masks[0]));
  // A layer with rate 0 has an empty mask and must skip the multiplication, which would fail on
  // mismatched sizes.
  EXPECT_TRUE(same_matrix(cache.activations[2], cache.relu_outputs[1]));
}

TEST(ForwardTraining, GateReadsTheRectifiedValuesAndTheSkipTermIsNotDropped) {
  arma::arma_rng::set_seed(17);
  NetworkOptions options;
  options.gates = true;
  options.residual = true;
  // Input and hidden width are both 3, which the identity skip needs in order to add x directly.
  MLPParams params = init_params({3, 3, 1}, options, 0, {});  // identity skip
  randomize_trainable(params);
  const arma::mat x = arma::randn(6, 3);
  ForwardCache cache;
  forward_training(params, x, options, arma::vec{0.5}, OutputTerms(), cache, kUnweighted);

  const arma::mat& r = cache.relu_outputs[0];
  const arma::mat gate = sigmoid(dense_layer(r, params.gate_weights[0], params.gate_biases[0]));
  EXPECT_TRUE(same_matrix(cache.gate_values[0], gate));
  // The mask multiplies only the gated values and x is added afterwards, so a dropped unit still
  // passes on its input.
  EXPECT_TRUE(same_matrix(cache.activations[1], r % gate % cache.dropout_masks[0] + x));
}

TEST(DropoutMask, KeepsUnitsWhoseDrawReachesTheRateAndScalesThemUp) {
  // The second draw is the largest double below 0.5. It is dropped at rate 0.5 while a draw of
  // exactly 0.5 is kept, so the comparison includes the rate itself. Kept units become 1 / (1 -
  // 0.5) = 2.
  const arma::mat u = {{0.5, 0.49999999999999994, 0.9, 0.0}};
  EXPECT_TRUE(same_matrix(dropout_mask(u, 0.5), arma::mat{{2.0, 0.0, 2.0, 0.0}}));
  EXPECT_TRUE(
      same_matrix(dropout_mask(u, 0.25), arma::mat{{1.0 / 0.75, 1.0 / 0.75, 1.0 / 0.75, 0.0}}));
}

TEST(DropoutMask, ANonPositiveRateDrawsNothing) {
  for (double rate : {0.0, -0.3}) {
    arma::arma_rng::set_seed(5);
    const double first = arma::randu();
    arma::arma_rng::set_seed(5);
    EXPECT_TRUE(draw_dropout_mask(4, 3, rate).is_empty()) << rate;
    // The same first number after reseeding shows that the generator did not move, so a layer
    // without dropout leaves later draws as they were.
    EXPECT_EQ(arma::randu(), first) << rate;
  }
}

// Each case spoils one thing in an otherwise valid call with two hidden layers and three rows, so
// the exception can be traced to that one input.
TEST(ForwardTraining, RejectsInputsThatWouldReadPastASequence) {
  struct Case {
    std::string name;
    NetworkOptions options;
    arma::vec rates;
    arma::vec norm_weights;
    bool drop_gamma;
    bool identity_skip_across_widths;
  };
  NetworkOptions batch_norm;
  batch_norm.batch_norm = true;
  NetworkOptions residual;
  residual.residual = true;
  const arma::vec two_rates = arma::zeros(2);
  const std::vector<Case> cases = {
      {"fewer dropout rates than hidden layers",
       NetworkOptions(),
       {0.1},
       kUnweighted,
       false,
       false},
      {"dropout rate of 1", NetworkOptions(), {0.1, 1.0}, kUnweighted, false, false},
      {"dropout rate above 1", NetworkOptions(), {1.5, 0.0}, kUnweighted, false, false},
      {"normalised weights of the wrong length", batch_norm, two_rates, {0.5, 0.5}, false, false},
      {"batch normalisation without gamma", batch_norm, two_rates, kUnweighted, true, false},
      {"identity skip between different widths", residual, two_rates, kUnweighted, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The network is built with the case's own options, so it holds the parts those options need
    // before one of them is removed.
    MLPParams params = init_params({3, 5, 4, 2}, c.options, 0, {});
    // Leaves one gamma vector for two hidden layers.
    if (c.drop_gamma) params.gamma.pop_back();
    // An empty skip matrix stands for the identity, which cannot link the input of width 3 to the
    // first hidden layer of width 5.
    if (c.identity_skip_across_widths) params.residual_weights[0].reset();
    ForwardCache cache;
    EXPECT_THROW(forward_training(params, arma::randn(3, 3), c.options, c.rates, OutputTerms(),
                                  cache, c.norm_weights),
                 std::logic_error);
  }
}

}  // namespace
