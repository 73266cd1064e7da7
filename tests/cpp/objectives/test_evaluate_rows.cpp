/*
 * Checks that scoring a set of rows equals running inference and then applying the loss chosen by
 * the output code and survival variant. That loss is divided by the weight sum, or by the row
 * count without weights, while Cox uses its own divisor. Networks without hidden layers keep
 * predictions easy to work out by hand. The survival tests call forward_inference and the loss
 * directly and demand the same number from evaluate_rows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/mode_codes.h"
#include "model/forward_inference.h"
#include "objectives/evaluate_rows.h"
#include "objectives/survival_loss.h"

using namespace tessarok;

namespace {

// Empty means unweighted, which is not the same as a vector of zeros.
const arma::vec kUnweighted;
const OutputTerms kNoTerms;

// A network with no hidden layer: P = activation(X W + b + offset).
MLPParams linear_network(arma::mat w, arma::vec b) {
  MLPParams params;
  params.weights = {std::move(w)};
  params.biases = {std::move(b)};
  return params;
}

NetworkOptions with_code(int output_code) {
  NetworkOptions options;
  options.output = output_kind_from_code(output_code);
  return options;
}

SurvivalOptions cox_objective() { return SurvivalOptions(); }

SurvivalOptions discrete_time() {
  SurvivalOptions survival;
  survival.variant = SurvivalVariant::discrete_time;
  // One grid time and one censoring value per output column, so these two entries go with the two
  // outputs of kTwoOutputs.
  survival.time_grid = {1.0, 2.0};
  survival.grid_censoring_survival = {0.9, 0.6};
  return survival;
}

const arma::mat kX = {{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}, {-0.5, 2.0}};
// For row 0 of kX, (1, 0), the scores before activation are 0.4 + 0.1 = 0.5 and -0.3 - 0.2 = -0.5.
const MLPParams kTwoOutputs = linear_network({{0.4, -0.3}, {0.2, 0.5}}, {0.1, -0.2});

// Targets that suit each output code for the 4 rows of kX.
arma::mat targets_for(int output_code) {
  switch (output_code) {
    case 0:
      return {{0.5, -1.0}, {2.0, 0.0}, {0.3, 0.3}, {1.0, 1.5}};
    case 3:
      return {{0.5, 1.0, 0.8}, {3.0, 0.0, 1.0}, {1.5, 1.0, 0.7}, {2.0, 1.0, 0.9}};
    case 4:
      return {{0.0, 2.0}, {1.0, 0.0}, {3.0, 1.0}, {0.0, 0.0}};
    // Codes 1 and 2 share these rows: a single 1 per row serves both as independent 0/1 labels and
    // as a class.
    default:
      return {{1.0, 0.0}, {0.0, 1.0}, {0.0, 1.0}, {1.0, 0.0}};
  }
}

TEST(EvaluateRows, ScoresTheInferenceOutputAsAWeightedMean) {
  // P = X * (1, 2)' + 0.5 + offset (0, 0, 1) = (1.5, 2.5, 4.5); residuals 0, 2, 3.
  const MLPParams params = linear_network(arma::mat(arma::vec{1.0, 2.0}), arma::vec{0.5});
  const arma::mat x = {{1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}};
  const arma::mat y = arma::vec{1.5, 0.5, 1.5};
  OutputTerms terms;
  terms.offset = arma::vec{0.0, 0.0, 1.0};
  EXPECT_DOUBLE_EQ(evaluate_rows(params, x, y, with_code(0), cox_objective(), terms, kUnweighted),
                   13.0 / 3.0);
  // (1 * 0 + 3 * 4 + 0 * 9) / (1 + 3 + 0)
  EXPECT_EQ(
      evaluate_rows(params, x, y, with_code(0), cox_objective(), terms, arma::vec{1.0, 3.0, 0.0}),
      3.0);
}

// A common weight of 3 multiplies the sum and also the divisor, 3 * 4 = 12, so it cancels up to
// rounding.
TEST(EvaluateRows, EqualWeightsGiveTheUnweightedScore) {
  for (int code : {0, 1, 2, 4}) {
    SCOPED_TRACE(code);
    const arma::mat y = targets_for(code);
    const double unweighted =
        evaluate_rows(kTwoOutputs, kX, y, with_code(code), cox_objective(), kNoTerms, kUnweighted);
    EXPECT_DOUBLE_EQ(evaluate_rows(kTwoOutputs, kX, y, with_code(code), cox_objective(), kNoTerms,
                                   arma::vec(4, arma::fill::value(3.0))),
                     unweighted);
  }
}

TEST(EvaluateRows, ZeroWeightRowCountsNeitherInTheSumNorInTheDivisor) {
  const arma::vec weights = {0.5, 2.0, 1.25, 0.0};
  struct Case {
    std::string name;
    int code;
    SurvivalOptions survival;
  };
  const std::vector<Case> cases = {
      {"squared error", 0, cox_objective()}, {"sigmoid", 1, cox_objective()},
      {"softmax", 2, cox_objective()},       {"poisson", 4, cox_objective()},
      {"discrete time", 3, discrete_time()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const arma::mat y = targets_for(c.code);
    // The first three weights sum to 3.75 and the last adds 0, so leaving out the last row must
    // give exactly the same value. A divisor based on the row count would be 4 here and 3 below.
    const double all_rows =
        evaluate_rows(kTwoOutputs, kX, y, with_code(c.code), c.survival, kNoTerms, weights);
    const double first_three =
        evaluate_rows(kTwoOutputs, kX.head_rows(3), y.head_rows(3), with_code(c.code), c.survival,
                      kNoTerms, weights.head(3));
    EXPECT_EQ(all_rows, first_three);
  }
}

TEST(EvaluateRows, DiscreteTimeDividesByTheWeightSumOrTheRowCount) {
  const arma::mat y = targets_for(3);
  const SurvivalOptions survival = discrete_time();
  const arma::mat z = forward_inference(kTwoOutputs, kX, with_code(3), kNoTerms);
  const arma::vec weights = {0.5, 2.0, 1.25, 3.0};
  arma::mat scratch;
  // The loss takes its divisor from the caller: 0.5 + 2 + 1.25 + 3 = 6.75 is the weight sum, not
  // the 4 rows.
  EXPECT_EQ(evaluate_rows(kTwoOutputs, kX, y, with_code(3), survival, kNoTerms, weights),
            discrete_survival_loss(z, y, survival.time_grid, survival.grid_censoring_survival,
                                   scratch, weights, 6.75));
  EXPECT_EQ(evaluate_rows(kTwoOutputs, kX, y, with_code(3), survival, kNoTerms, kUnweighted),
            discrete_survival_loss(z, y, survival.time_grid, survival.grid_censoring_survival,
                                   scratch, kUnweighted, 0.0));
}

TEST(EvaluateRows, CoxScoresItsOwnRiskSetsAndASetWithoutEventsScoresZero) {
  const MLPParams cox_network = linear_network(arma::mat(arma::vec{0.7, -0.4}), arma::vec{0.2});
  const arma::mat y = {{3.0, 1.0}, {1.0, 1.0}, {2.0, 0.0}, {4.0, 1.0}};
  const arma::vec weights = {1.0, 0.5, 2.0, 1.5};
  const arma::mat eta = forward_inference(cox_network, kX, with_code(3), kNoTerms);
  arma::mat scratch;
  // Rows 0, 1 and 3 are events, so Cox divides by 1 + 0.5 + 1.5 = 3, not by the full weight sum of
  // 5.
  EXPECT_EQ(evaluate_rows(cox_network, kX, y, with_code(3), cox_objective(), kNoTerms, weights),
            cox_loss(eta.col(0), y.col(0), y.col(1), scratch, weights));

  arma::mat censored = y;
  // Without events the Cox divisor is 0; the score must be 0 rather than the NaN of 0 / 0.
  censored.col(1).zeros();
  for (const arma::vec& w : {kUnweighted, weights}) {
    EXPECT_EQ(evaluate_rows(cox_network, kX, censored, with_code(3), cox_objective(), kNoTerms, w),
              0.0);
  }
}

TEST(EvaluateRows, MismatchedTargetsOrWeightsAreErrors) {
  const arma::mat y = targets_for(0);
  EXPECT_THROW(evaluate_rows(kTwoOutputs, kX, y.head_rows(3), with_code(0), cox_objective(),
                             kNoTerms, kUnweighted),
               std::logic_error);
  // Two weights for four rows; the last case below has times but no status column.
  EXPECT_THROW(evaluate_rows(kTwoOutputs, kX, y, with_code(0), cox_objective(), kNoTerms,
                             arma::vec{1.0, 1.0}),
               std::logic_error);
  EXPECT_THROW(evaluate_rows(kTwoOutputs, kX, y.col(0), with_code(3), cox_objective(), kNoTerms,
                             kUnweighted),
               std::logic_error);
}

}  // namespace
