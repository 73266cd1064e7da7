/*
 * Checks the two halves of the training objective: the gradient that starts backpropagation and
 * the loss that is reported. Both choose their formula from the output code and, for code 3, from
 * the survival variant. Gradients are compared with hand values, with central differences through
 * the output activation, or with the survival losses called directly. The gradient divides by the
 * row count even with weights, whereas the loss takes its normaliser from the caller, except under
 * Cox.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/mode_codes.h"
#include "support/central_difference.h"
#include "model/kernels.h"
#include "objectives/objective.h"
#include "objectives/output_loss.h"
#include "objectives/survival_loss.h"

using namespace tessarok;

namespace {

// Passing this empty vector selects the unweighted formulas.
const arma::vec kUnweighted;

NetworkOptions with_code(int output_code) {
  NetworkOptions options;
  options.output = output_kind_from_code(output_code);
  return options;
}

SurvivalOptions discrete_time(arma::vec grid, arma::vec grid_censoring) {
  SurvivalOptions survival;
  survival.variant = SurvivalVariant::discrete_time;
  survival.time_grid = std::move(grid);
  survival.grid_censoring_survival = std::move(grid_censoring);
  return survival;
}

// Residuals are {{-1, 2}, {1, -2}}, halved for the 2 rows. The four codes share one formula
// because p is already activated, so p need not be a valid probability here.
TEST(ObjectiveGradient, IsResidualOverRowCountScaledByRowWeight) {
  const arma::mat p = {{0.5, 2.0}, {1.0, -1.0}};
  const arma::mat y = {{1.5, 0.0}, {0.0, 1.0}};
  for (int code : {0, 1, 2, 4}) {
    SCOPED_TRACE(code);
    const arma::mat d = objective_gradient(p, y, with_code(code), SurvivalOptions(), kUnweighted);
    EXPECT_TRUE(arma::approx_equal(d, arma::mat{{-0.5, 1.0}, {0.5, -1.0}}, "absdiff", 0.0));
    // The divisor stays the row count with weights.
    const arma::mat dw =
        objective_gradient(p, y, with_code(code), SurvivalOptions(), arma::vec{3.0, 0.0});
    // Weights (3, 0) sum to 3, yet the divisor is still 2: the first entry is 3 * -1 / 2 = -1.5.
    EXPECT_TRUE(arma::approx_equal(dw, arma::mat{{-1.5, 3.0}, {0.0, -0.0}}, "absdiff", 0.0));
    EXPECT_THROW(objective_gradient(p, y, with_code(code), SurvivalOptions(), arma::vec{1.0}),
                 std::logic_error);
  }
}

TEST(ObjectiveGradient, IsTheDerivativeOfTheBatchLossThroughTheOutputActivation) {
  // Loss as a function of the pre-activation z, with normaliser n as in training. Squared
  // error starts from (p - y) / n, half the derivative of the reported (p - y)^2 / n.
  arma::arma_rng::set_seed(3);
  const arma::mat z = arma::randn(5, 3);
  // The fourth row is a soft label. It still sums to 1, which softmax needs: the derivative is p *
  // sum(y) - y, and that equals p - y just when the sum is 1.
  const arma::mat one_hot = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.25, 0.75, 0}, {0, 0, 1}};
  const arma::mat counts = {{0, 1, 3}, {2, 0, 1}, {1, 1, 0}, {4, 2, 0}, {0, 0, 5}};
  const arma::mat scores = arma::randn(5, 3);
  struct Case {
    int code;
    arma::mat y;
    double loss_scale;  // derivative of the reported loss / the starting gradient
  };
  // Sigmoid targets are cut at 0.5, turning the soft row (0.25, 0.75, 0) into (0, 1, 0). Poisson
  // gets non-negative counts.
  const std::vector<Case> cases = {{0, scores, 2.0},
                                   {1, arma::conv_to<arma::mat>::from(one_hot > 0.5), 1.0},
                                   {2, one_hot, 1.0},
                                   {4, counts, 1.0}};
  const arma::vec weights = {0.5, 1.5, 2.0, 0.0, 1.0};
  for (const Case& c : cases) {
    for (const arma::vec& w : {kUnweighted, weights}) {
      SCOPED_TRACE("code " + std::to_string(c.code) + (w.is_empty() ? "" : ", weighted"));
      const NetworkOptions options = with_code(c.code);
      const arma::mat p = output_activation(z, output_kind_from_code(c.code));
      const arma::mat d = objective_gradient(p, c.y, options, SurvivalOptions(), w);
      // The probe is a changed z, so the activation has to be applied again inside; holding p
      // fixed would give a zero derivative.
      const arma::mat numeric = central_difference(z, [&](const arma::mat& probe) {
        return output_loss(output_activation(probe, options.output), c.y, options.output, w, 5.0);
      });
      // For squared error a residual of 1 starts from 1 / 5 = 0.2, while the reported loss has
      // slope 0.4, hence the factor of 2.
      EXPECT_LT(relative_error(c.loss_scale * d, numeric), 1e-6);
    }
  }
}

TEST(ObjectiveGradient, DiscreteTimeGradientUsesTheRowCountEvenWithWeights) {
  const arma::mat z = {{0.2, -0.3}, {1.0, 0.4}, {-0.6, 0.1}};
  const arma::mat y = {{0.5, 1.0, 0.8}, {3.0, 0.0, 1.0}, {1.5, 1.0, 0.6}};
  const SurvivalOptions survival = discrete_time({1.0, 2.0}, {0.9, 0.7});
  const arma::vec weights = {2.0, 0.5, 1.0};
  for (const arma::vec& w : {kUnweighted, weights}) {
    SCOPED_TRACE(w.is_empty() ? "unweighted" : "weighted");
    arma::mat expected;
    // The normaliser 3 is the row count; the weights sum to 3.5, so dividing by that sum would
    // fail the weighted pass. The scores go in as z, with no activation applied first.
    discrete_survival_loss(z, y, survival.time_grid, survival.grid_censoring_survival, expected, w,
                           3.0);
    const arma::mat d = objective_gradient(z, y, with_code(3), survival, w);
    EXPECT_TRUE(arma::approx_equal(d, expected, "absdiff", 0.0));
  }
}

TEST(ObjectiveGradient, CoxGradientComesFromScoreColumnAndTimeStatusColumns) {
  const arma::mat p = arma::vec{0.3, -0.2, 0.9};
  const arma::mat y = {{2.0, 1.0}, {1.0, 1.0}, {3.0, 0.0}};
  const arma::vec weights = {1.0, 2.0, 0.5};
  arma::mat expected;
  cox_loss(p.col(0), y.col(0), y.col(1), expected, weights);
  const arma::mat d = objective_gradient(p, y, with_code(3), SurvivalOptions(), weights);
  EXPECT_TRUE(arma::approx_equal(d, expected, "absdiff", 0.0));

  // Cox needs a status column in y and a score column in p; each call takes one of them away.
  EXPECT_THROW(objective_gradient(p, y.col(0), with_code(3), SurvivalOptions(), kUnweighted),
               std::logic_error);
  EXPECT_THROW(objective_gradient(arma::mat(3, 0), y, with_code(3), SurvivalOptions(), kUnweighted),
               std::logic_error);
}

TEST(ObjectiveLoss, DispatchesOnOutputCodeAndSurvivalVariant) {
  const arma::mat p = {{0.2, 0.8}, {0.6, 0.4}};
  const arma::mat y = {{0.0, 1.0}, {1.0, 0.0}};
  const arma::vec weights = {1.0, 3.0};
  // The normaliser 2.5 differs from both the row count 2 and the weight sum 4, so a replaced
  // divisor would show up.
  for (int code : {0, 1, 2, 4}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(objective_loss(p, y, with_code(code), SurvivalOptions(), weights, 2.5),
              output_loss(p, y, output_kind_from_code(code), weights, 2.5));
  }

  // Discrete time: the normaliser is passed through.
  const arma::mat z = {{0.1, -0.4}, {0.7, 0.2}};
  const arma::mat ty = {{0.5, 1.0, 0.9}, {4.0, 0.0, 1.0}};
  const SurvivalOptions survival = discrete_time({1.0, 2.0}, {0.8, 0.6});
  arma::mat scratch;
  EXPECT_EQ(objective_loss(z, ty, with_code(3), survival, weights, 2.5),
            discrete_survival_loss(z, ty, survival.time_grid, survival.grid_censoring_survival,
                                   scratch, weights, 2.5));

  // Any other variant is Cox, which divides by its weighted events and ignores the normaliser.
  for (int variant : {0, 2, -1}) {
    SCOPED_TRACE(variant);
    SurvivalOptions cox;
    // Codes 0, 2 and -1 must all end up as Cox. It reads the first column of z and the first two
    // of ty, so the extra columns here have no effect.
    cox.variant = survival_variant_from_code(variant);
    const double expected = cox_loss(z.col(0), ty.col(0), ty.col(1), scratch, weights);
    EXPECT_EQ(objective_loss(z, ty, with_code(3), cox, weights, 2.5), expected);
    EXPECT_EQ(objective_loss(z, ty, with_code(3), cox, weights, 99.0), expected);
  }
  SurvivalOptions cox;
  // Times without a status column are rejected by the loss as well as by the gradient.
  EXPECT_THROW(objective_loss(z, ty.col(0), with_code(3), cox, kUnweighted, 1.0), std::logic_error);
}

}  // namespace
