/*
 * Pins the numeric behaviour of the forward-pass kernels on small inputs worked out by hand: relu,
 * sigmoid, the dense, batch normalisation and interaction layers, and the output activations. Many
 * comparisons are exact, so even a reordering of floating-point operations in a kernel can fail
 * them. Output activations are reached through output_kind_from_code, so those tests fix the
 * mapping from integer codes as well as the formulas.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "binding/mode_codes.h"
#include "model/kernels.h"

using namespace tessarok;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Relu, KeepsSignedZeroAndNaNAndZeroesNegatives) {
  const arma::mat z = {{-2.0, -0.0, 0.0, 3.5, kNaN}};
  const arma::mat r = relu(z);
  EXPECT_EQ(r(0, 0), 0.0);
  // EXPECT_EQ treats -0.0 and 0.0 as equal, so only signbit can tell which zero came back.
  EXPECT_FALSE(std::signbit(r(0, 0)));
  EXPECT_TRUE(std::signbit(r(0, 1)));  // -0.0 is not < 0, so it passes through
  EXPECT_FALSE(std::signbit(r(0, 2)));
  EXPECT_EQ(r(0, 3), 3.5);
  EXPECT_TRUE(std::isnan(r(0, 4)));
}

TEST(Sigmoid, MatchesTheUnclampedFormulaAndSaturates) {
  const arma::mat z = {{0.0, 2.0, -800.0, 800.0}};
  const arma::mat s = sigmoid(z);
  EXPECT_EQ(s(0, 0), 0.5);
  EXPECT_EQ(s(0, 1), 1.0 / (1.0 + std::exp(-2.0)));
  EXPECT_EQ(s(0, 2), 0.0);  // exp(800) overflows to +inf
  // exp(-800) underflows to 0, which leaves exactly 1 / (1 + 0).
  EXPECT_EQ(s(0, 3), 1.0);
}

TEST(DenseLayer, AddsBiasToEveryRowAndTreatsEmptyOperandsAsZero) {
  const arma::mat a = {{1.0, 2.0}, {3.0, 4.0}};
  const arma::mat w = {{1.0, 0.0, 2.0}, {0.0, 1.0, -1.0}};
  const arma::vec b = {0.5, -0.5, 1.0};
  const arma::mat expected = {{1.5, 1.5, 1.0}, {3.5, 3.5, 3.0}};
  EXPECT_TRUE(arma::approx_equal(dense_layer(a, w, b), expected, "absdiff", 0.0));

  // A 2 x 0 matrix times a 0 x 3 matrix is a 2 x 3 matrix of zeros, so only the bias remains in
  // each row.
  const arma::mat no_inputs(2, 0);
  const arma::mat no_weights(0, 3);
  const arma::mat expected_bias_only = {{0.5, -0.5, 1.0}, {0.5, -0.5, 1.0}};
  EXPECT_TRUE(arma::approx_equal(dense_layer(no_inputs, no_weights, b), expected_bias_only,
                                 "absdiff", 0.0));
}

TEST(DenseLayer, RejectsMismatchedShapes) {
  const arma::mat a(2, 3, arma::fill::ones);
  const arma::mat w(2, 1, arma::fill::ones);
  EXPECT_THROW(dense_layer(a, w, arma::vec{0.0}), std::logic_error);
  const arma::mat w3(3, 1, arma::fill::ones);
  // The shapes of a and w3 agree here, giving a 2 x 1 product. The bias has two entries, matching
  // the rows but not the single column, so this catches a bias checked against the wrong
  // dimension.
  EXPECT_THROW(dense_layer(a, w3, arma::vec{0.0, 1.0}), std::logic_error);
}

TEST(BatchNormTransform, UnitStatisticsScaleByOneOverSqrtOnePlusEpsilon) {
  const arma::mat z = {{2.0, -1.0}};
  const arma::mat y = batchnorm_transform(z, arma::rowvec{0.0, 0.0}, arma::rowvec{1.0, 1.0},
                                          arma::vec{1.0, 1.0}, arma::vec{0.0, 0.0});
  EXPECT_EQ(y(0, 0), 2.0 / std::sqrt(1.0 + 1e-5));
  EXPECT_EQ(y(0, 1), -1.0 / std::sqrt(1.0 + 1e-5));
  // Guards the epsilon: without it, unit statistics would return the input 2.0 unchanged.
  EXPECT_NE(y(0, 0), 2.0);
}

TEST(BatchNormTransform, CentresDividesScalesThenShifts) {
  const arma::mat z = arma::vec{3.0, 5.0};
  const arma::mat y =
      batchnorm_transform(z, arma::rowvec{4.0}, arma::rowvec{3.0}, arma::vec{2.0}, arma::vec{0.25});
  // The statistic passed in is a variance, and epsilon is added to it before the root is taken.
  // The first row is then (3 - 4) / sd * 2 + 0.25.
  const double sd = std::sqrt(3.0 + 1e-5);
  EXPECT_EQ(y(0, 0), (-1.0 / sd) * 2.0 + 0.25);
  EXPECT_EQ(y(1, 0), (1.0 / sd) * 2.0 + 0.25);
}

TEST(InteractionLayer, ComputesRowScoreTimesInputPlusInputPlusBias) {
  MLPParams params;
  params.interaction_weights = {1.0, -1.0};
  params.interaction_biases = {0.5, 2.0};
  const arma::mat x = {{3.0, 1.0}, {0.0, 2.0}};
  // row scores: 3 - 1 = 2 and 0 - 2 = -2
  const arma::mat expected = {{3.0 * 2 + 3.0 + 0.5, 1.0 * 2 + 1.0 + 2.0},
                              {0.0 * -2 + 0.0 + 0.5, 2.0 * -2 + 2.0 + 2.0}};
  EXPECT_TRUE(arma::approx_equal(interaction_layer(x, params), expected, "absdiff", 0.0));

  // With zero weights every row score is 0, so the layer reduces to the identity.
  params.interaction_weights.zeros();
  params.interaction_biases.zeros();
  EXPECT_TRUE(arma::approx_equal(interaction_layer(x, params), x, "absdiff", 0.0));
}

TEST(OutputActivation, IdentityCodesLeaveValuesUnchanged) {
  const arma::mat z = {{-3.0, 7.25}};
  for (int code : {0, 3}) {
    EXPECT_TRUE(
        arma::approx_equal(output_activation(z, output_kind_from_code(code)), z, "absdiff", 0.0))
        << code;
  }
}

TEST(OutputActivation, ExponentialClampsThePreActivationToMinus50And20) {
  // The inputs fall above, below and inside the clamp range. NaN must come through as NaN instead
  // of being turned into one of the bounds.
  const arma::mat z = {{25.0, -60.0, 1.0, kNaN}};
  const arma::mat out = output_activation(z, output_kind_from_code(4));
  EXPECT_EQ(out(0, 0), std::exp(20.0));
  EXPECT_EQ(out(0, 1), std::exp(-50.0));
  EXPECT_EQ(out(0, 2), std::exp(1.0));
  EXPECT_TRUE(std::isnan(out(0, 3)));
}

TEST(OutputActivation, SoftmaxHandlesEqualEntriesSingleColumnAndLargeValues) {
  const arma::mat equal(2, 4, arma::fill::value(3.0));
  const arma::mat out = output_activation(equal, output_kind_from_code(2));
  EXPECT_TRUE(arma::all(arma::vectorise(out) == 0.25));

  // In a single column each entry is its own row maximum, so the result is exp(0) / exp(0) = 1
  // even for 1e300.
  const arma::mat single = arma::vec{-5.0, 1e300};
  const arma::mat ones = output_activation(single, output_kind_from_code(2));
  EXPECT_EQ(ones(0, 0), 1.0);
  EXPECT_EQ(ones(1, 0), 1.0);

  // The row maximum is subtracted before exp, so huge entries do not overflow.
  const arma::mat big = {{1000.0, 1000.0 + std::log(3.0)}};
  // After subtracting the maximum, the exponentials are 1/3 and 1; dividing by their sum 4/3 gives
  // 0.25 and 0.75.
  const arma::mat p = output_activation(big, output_kind_from_code(2));
  EXPECT_NEAR(p(0, 0), 0.25, 1e-12);  // 1000 + log(3) is rounded
  EXPECT_NEAR(p(0, 1), 0.75, 1e-12);
}

TEST(OutputActivation, EveryUnlistedCodeIsSoftmax) {
  // Softmax maps these values to 1/3 and 2/3. The identity would keep 0 and log(2), and the
  // exponential would give 1 and 2, so a wrongly mapped code cannot pass.
  const arma::mat z = {{0.0, std::log(2.0)}};
  // The most negative code R can pass without it being NA, which is refused.
  for (int code : {2, 5, -1, std::numeric_limits<int>::min() + 1}) {
    const arma::mat p = output_activation(z, output_kind_from_code(code));
    EXPECT_NEAR(p(0, 0), 1.0 / 3.0, 1e-15) << code;
    EXPECT_NEAR(p(0, 1), 2.0 / 3.0, 1e-15) << code;
  }
}

}  // namespace
