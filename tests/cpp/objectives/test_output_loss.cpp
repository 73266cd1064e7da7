/*
 * Checks `output_loss` against hand-worked values for the codes 0, 1, 2 and 4, which
 * `output_kind_from_code` turns into an output kind first. The tests go from single rows at the
 * edges of the logarithms to weighted batches, summation order, NaN and rejected input. An empty
 * weight vector selects the mean over rows, while a filled one scales row losses and divides by
 * the caller's normaliser. The tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "binding/mode_codes.h"
#include "objectives/output_loss.h"

using namespace tessarok;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Zero elements, which `output_loss` takes as "no weights" rather than as a length mismatch.
const arma::vec kUnweighted;

struct BoundCase {
  std::string name;
  // Raw mode code, converted only at the call, so the table also covers the fallback for unlisted
  // codes.
  int code;
  arma::rowvec p, y;  // one row
  double expected;
};

// Outputs for codes 1 and 2 are held at 1e-9 or above before the logarithm, and Poisson uses
// 1e-12. The upper bound is not the exact mirror of the lower: 1 - 0.999999999 rounds to slightly
// less than 1e-9, so the first two expected values part at the eighth decimal. Poisson bounds p
// inside the logarithm only: p=-2, y=1 gives -2 + 27.63, about 25.63.
TEST(OutputLoss, BoundsKeepEveryLogarithmFinite) {
  const std::vector<BoundCase> cases = {
      {"sigmoid p=0 y=1: -log(1e-9)", 1, {0.0}, {1.0}, 20.72326583694641},
      {"sigmoid p=1 y=0: -log(1 - 0.999999999)", 1, {1.0}, {0.0}, 20.723265865228342},
      {"sigmoid p below 0 is bounded like 0", 1, {-3.0}, {1.0}, 20.72326583694641},
      {"softmax p=0 where y=1, other columns add 0",
       2,
       {0.0, 0.7, 0.3},
       {1.0, 0.0, 0.0},
       20.72326583694641},
      {"unlisted code 7 is softmax", 7, {0.0, 1.0}, {1.0, 0.0}, 20.72326583694641},
      {"sigmoid, a target between 0 and 1 takes both logarithms",
       1,
       {0.2},
       {0.25},
       -(0.25 * std::log(0.2) + 0.75 * std::log(0.8))},
      {"softmax, targets between 0 and 1 take a logarithm each",
       2,
       {0.25, 0.75},
       {0.5, 0.5},
       -(0.5 * std::log(0.25) + 0.5 * std::log(0.75))},
      {"poisson p=0 y=2: 0 - 2 log(1e-12)", 4, {0.0}, {2.0}, 55.262042231857095},
      {"poisson y=0 gives p itself", 4, {3.5}, {0.0}, 3.5},
      {"poisson linear term uses unbounded p", 4, {-2.0}, {1.0}, -2.0 - std::log(1e-12)},
      {"squared error, one row off by 1 in two columns", 0, {1.0, -1.0}, {0.0, 0.0}, 2.0},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With one row the mean divides by 1; if the normaliser 123 were used without weights, the
    // results would be 123 times too small.
    EXPECT_DOUBLE_EQ(output_loss(c.p, c.y, output_kind_from_code(c.code), kUnweighted, 123.0),
                     c.expected);
  }
}

TEST(OutputLoss, SumsOverColumnsAndDividesByRowsNotColumns) {
  // Row losses 1 and 5: (1^2 + 0^2) and (1^2 + 2^2).
  const arma::mat p = {{1.0, 0.0}, {1.0, 2.0}};
  const arma::mat y(2, 2, arma::fill::zeros);
  // Exact comparison works because the values are small integers: (1 + 5) / 2 = 3, where dividing
  // by the four elements would give 1.5.
  EXPECT_EQ(output_loss(p, y, output_kind_from_code(0), kUnweighted, 0.0), 3.0);

  // Rows weighted (2, 0), normaliser 2: (2 * 1 + 0 * 5) / 2.
  EXPECT_EQ(output_loss(p, y, output_kind_from_code(0), arma::vec{2.0, 0.0}, 2.0), 1.0);
  // Unit weights with normaliser n reproduce the unweighted mean.
  EXPECT_EQ(output_loss(p, y, output_kind_from_code(0), arma::vec{1.0, 1.0}, 2.0), 3.0);
  // The normaliser is the caller's, not the weight sum.
  EXPECT_EQ(output_loss(p, y, output_kind_from_code(0), arma::vec{1.0, 1.0}, 4.0), 1.5);
}

TEST(OutputLoss, WeightedFormsMatchHandValuesForEveryCode) {
  const arma::vec w = {0.5, 3.0};
  // Differs from both the row count 2 and the weight sum 3.5, so dividing by either would miss the
  // expected values.
  const double a = 2.5;
  const double b = 1.0 - 0.999999999;  // the upper bound's complement as doubles see it

  // Code 1: row 0 p=0.2 y=1, row 1 p=1 y=0 (bounded).
  const arma::mat p1 = arma::vec{0.2, 1.0};
  const arma::mat y1 = arma::vec{1.0, 0.0};
  EXPECT_DOUBLE_EQ(output_loss(p1, y1, output_kind_from_code(1), w, a),
                   (0.5 * -std::log(0.2) + 3.0 * -std::log(b)) / a);

  // Code 2: two classes per row.
  const arma::mat p2 = {{0.25, 0.75}, {0.9, 0.1}};
  const arma::mat y2 = {{0.0, 1.0}, {1.0, 0.0}};
  EXPECT_DOUBLE_EQ(output_loss(p2, y2, output_kind_from_code(2), w, a),
                   (0.5 * -std::log(0.75) + 3.0 * -std::log(0.9)) / a);

  // Code 4: p - y log p per element.
  const arma::mat p4 = arma::vec{2.0, 0.5};
  // The expected value for target 3 has no log(3!) term: the loss leaves out the part that does
  // not depend on p.
  const arma::mat y4 = arma::vec{3.0, 1.0};
  EXPECT_DOUBLE_EQ(output_loss(p4, y4, output_kind_from_code(4), w, a),
                   (0.5 * (2.0 - 3.0 * std::log(2.0)) + 3.0 * (0.5 - std::log(0.5))) / a);
}

TEST(OutputLoss, EmptyWeightsIgnoreTheNormaliser) {
  const arma::mat p = {{0.3, 0.7}, {0.6, 0.4}, {0.5, 0.5}};
  const arma::mat y = {{0.0, 1.0}, {1.0, 0.0}, {0.0, 1.0}};
  // Code 3 is absent because it is rejected, as the last test checks.
  for (int code : {0, 1, 2, 4}) {
    SCOPED_TRACE(code);
    // A normaliser of 0 would make the result infinite or NaN if it were used.
    const double unweighted = output_loss(p, y, output_kind_from_code(code), kUnweighted, 0.0);
    EXPECT_EQ(output_loss(p, y, output_kind_from_code(code), kUnweighted, 17.0), unweighted);
    EXPECT_DOUBLE_EQ(
        output_loss(p, y, output_kind_from_code(code), arma::vec(3, arma::fill::ones), 3.0),
        unweighted);
  }
}

TEST(OutputLoss, AddsTermsLeftToRightInStorageOrder) {
  // Poisson with y = 0 reports p, which may be negative here. Left to right, 1e17 + 1 rounds
  // back to 1e17, so the total is 1; a split into even/odd partial sums would give 2.
  const arma::mat p = arma::vec{1e17, 1.0, -1e17, 1.0};
  const arma::mat y(4, 1, arma::fill::zeros);
  // The total 1 over 4 rows gives 0.25; the split sums would give 0.5.
  EXPECT_EQ(output_loss(p, y, output_kind_from_code(4), kUnweighted, 0.0), 0.25);
  EXPECT_EQ(output_loss(p, y, output_kind_from_code(4), arma::vec(4, arma::fill::ones), 4.0), 0.25);
}

// A bound that replaced NaN by its limit, or a shortcut that skipped zero targets, would return a
// finite loss here, since 0 times NaN is still NaN.
TEST(OutputLoss, NaNOutputsPropagate) {
  const arma::mat p = arma::vec{kNaN, 0.5};
  // Targets of 1 and of 0 at the NaN: a target of 0 multiplies its logarithm by 0.
  for (double target : {1.0, 0.0}) {
    const arma::mat y = arma::vec{target, 0.0};
    for (int code : {0, 1, 2, 4}) {
      EXPECT_TRUE(std::isnan(output_loss(p, y, output_kind_from_code(code), kUnweighted, 0.0)))
          << code << " at target " << target;
    }
  }
}

TEST(OutputLoss, RejectsMismatchedShapesWeightLengthsAndTheSurvivalCode) {
  const arma::mat p(3, 2, arma::fill::value(0.5));
  const arma::mat y(3, 2, arma::fill::zeros);
  for (int code : {0, 1, 2, 4}) {
    SCOPED_TRACE(code);
    EXPECT_THROW(output_loss(p, arma::mat(2, 2, arma::fill::zeros), output_kind_from_code(code),
                             kUnweighted, 0.0),
                 std::logic_error);
    EXPECT_THROW(output_loss(p, arma::mat(3, 1, arma::fill::zeros), output_kind_from_code(code),
                             kUnweighted, 0.0),
                 std::logic_error);
    // Lengths 2 and 4 lie on either side of the 3 rows, so both short and long weights must throw.
    EXPECT_THROW(output_loss(p, y, output_kind_from_code(code), arma::vec{1.0, 1.0}, 2.0),
                 std::logic_error);
    EXPECT_THROW(
        output_loss(p, y, output_kind_from_code(code), arma::vec(4, arma::fill::ones), 4.0),
        std::logic_error);
  }
  // Shapes and weights are valid here, so only the code can cause the throw. Both calls sit inside
  // the assertion, so it holds whichever of them throws.
  EXPECT_THROW(output_loss(p, y, output_kind_from_code(3), kUnweighted, 0.0),
               std::invalid_argument);
}

}  // namespace
