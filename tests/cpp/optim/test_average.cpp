/*
 * Checks update_average, which moves one parameter set toward another in place: each stored entry
 * becomes average * decay + source * (1 - decay). Each test draws a fresh seeded pair with all the
 * optional parts used here switched on, changes or blends it, and then inspects the average.
 * Because the call overwrites its first argument, tests that need the earlier values copy them
 * first. Empty entries in the average are left alone, while mismatched shapes or list lengths must
 * throw.
 */
#include <gtest/gtest.h>

#include "optim/average.h"
#include "model/init_params.h"
#include "support/params_equal.h"

using namespace tessarok;

namespace {

// Two parameter sets of one layout with different values in every field.
struct AveragePair {
  MLPParams average;
  MLPParams source;
};

// Both init_params calls draw from one random stream, and braces evaluate them left to right, so
// the randomly drawn weights differ between the sets while the fixed seed keeps them repeatable.
// The brace-assigned vectors carry one value for each of the four hidden units, or for each of the
// three inputs in interaction_weights.
AveragePair every_option_pair() {
  NetworkOptions options;
  options.residual = true;
  options.gates = true;
  options.interaction = true;
  arma::arma_rng::set_seed(8);
  AveragePair pair{init_params({3, 4, 2}, options, 5, {2}),
                   init_params({3, 4, 2}, options, 5, {2})};
  // Fields that start at constants get distinct values too, so that every blend is visible.
  pair.source.running_mean[0] = {1.0, -2.0, 3.0, 0.5};
  pair.source.running_var[0] = {4.0, 2.0, 1.0, 8.0};
  pair.source.gamma[0] = {2.0, 2.0, 2.0, 2.0};
  pair.source.interaction_weights = {0.5, -0.25, 1.0};
  pair.source.group_weights[0].fill(3.0);
  return pair;
}

TEST(UpdateAverage, DecayZeroCopiesTheSourceAndDecayOneKeepsTheAverage) {
  AveragePair pair = every_option_pair();
  const MLPParams initial = pair.average;

  update_average(pair.average, pair.source, 1.0);
  expect_same_params(pair.average, initial);

  // This reuses the average from the first call, which the check above has just shown to be
  // unchanged.
  update_average(pair.average, pair.source, 0.0);
  expect_same_params(pair.average, pair.source);
}

TEST(UpdateAverage, BlendsEveryFieldIncludingRunningStatistics) {
  AveragePair pair = every_option_pair();
  const MLPParams initial = pair.average;
  update_average(pair.average, pair.source, 0.75);
  // 1 - 0.75 is exact, so each entry is a * 0.75 + b * 0.25.
  EXPECT_EQ(pair.average.running_mean[0](1), 0.0 * 0.75 + -2.0 * 0.25);
  // The average's running variance starts at 1, so the expected value is 0.75 + 2 = 2.75.
  EXPECT_EQ(pair.average.running_var[0](3), 1.0 * 0.75 + 8.0 * 0.25);
  EXPECT_EQ(pair.average.gamma[0](0), 1.0 * 0.75 + 2.0 * 0.25);
  // The average's own term is left out because these weights start at 0, which gives 0.125.
  EXPECT_EQ(pair.average.interaction_weights(0), 0.5 * 0.25);
  EXPECT_EQ(pair.average.group_weights[0](1, 1), 3.0 * 0.25);
  EXPECT_EQ(pair.average.weights[1](2, 0),
            initial.weights[1](2, 0) * 0.75 + pair.source.weights[1](2, 0) * 0.25);
  EXPECT_EQ(pair.average.proj_weights(4, 2),
            initial.proj_weights(4, 2) * 0.75 + pair.source.proj_weights(4, 2) * 0.25);
  EXPECT_EQ(
      pair.average.residual_weights[0](0, 3),
      initial.residual_weights[0](0, 3) * 0.75 + pair.source.residual_weights[0](0, 3) * 0.25);
  EXPECT_EQ(pair.average.gate_weights[0](3, 1),
            initial.gate_weights[0](3, 1) * 0.75 + pair.source.gate_weights[0](3, 1) * 0.25);
}

TEST(UpdateAverage, SkipsEmptyAverageEntries) {
  AveragePair pair = every_option_pair();
  // An entry that is empty in the average stays empty even though the source holds values for it.
  pair.average.proj_weights.reset();
  pair.average.gate_biases[0].reset();
  update_average(pair.average, pair.source, 0.5);
  EXPECT_TRUE(pair.average.proj_weights.is_empty());
  EXPECT_TRUE(pair.average.gate_biases[0].is_empty());
}

TEST(UpdateAverage, RejectsEntriesOfAnotherShapeAndShorterSequences) {
  {
    AveragePair pair = every_option_pair();
    pair.average.weights[0] = arma::mat(2, 2, arma::fill::ones);
    // std::invalid_argument derives from std::logic_error, so this check would accept either type,
    // whereas the two below demand the narrower one.
    EXPECT_THROW(update_average(pair.average, pair.source, 0.5), std::logic_error);
  }
  {
    AveragePair pair = every_option_pair();
    // Dropping the whole list differs from resetting one entry in it: the lengths no longer agree,
    // and that is refused rather than skipped.
    pair.average.group_weights.clear();
    EXPECT_THROW(update_average(pair.average, pair.source, 0.5), std::invalid_argument);
  }
  {
    AveragePair pair = every_option_pair();
    pair.source.gate_weights.clear();  // the source's gamma asks for one hidden layer
    EXPECT_THROW(update_average(pair.average, pair.source, 0.5), std::invalid_argument);
  }
}

}  // namespace
