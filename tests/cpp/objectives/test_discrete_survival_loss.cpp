#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/central_difference.h"
#include "objectives/survival_loss.h"

using namespace tessarok;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const arma::vec kUnweighted;

// Targets: time, status, censoring survival at the row's own time.
arma::mat targets(std::initializer_list<std::initializer_list<double>> rows) {
  return arma::mat(rows);
}

TEST(DiscreteSurvivalLoss, SingleEventRowAtZeroScore) {
  // h = 0.5, S = 0.5, scored against 0 with weight 1/G = 1.
  arma::mat gradient;
  const double loss =
      discrete_survival_loss(arma::mat(1, 1, arma::fill::zeros), targets({{1.0, 1.0, 1.0}}),
                             arma::vec{2.0}, arma::vec{1.0}, gradient, kUnweighted, 0.0);
  EXPECT_EQ(loss, 0.25);
  ASSERT_EQ(gradient.n_rows, 1u);
  ASSERT_EQ(gradient.n_cols, 1u);
  EXPECT_EQ(gradient(0, 0), -0.25);
}

TEST(DiscreteSurvivalLoss, RowCensoredBetweenGridTimesDropsOutAfterwards) {
  // Z = 0, so S = (0.5, 0.25) in both rows. Grid (1, 3), H = 1.
  // Row 0 censored at t = 2: at risk at tau 1 (against 1), left out at tau 3.
  // Row 1 at t = 5: at risk at both grid times.
  // B_0 = (0.25 + 0.25) / 2, B_1 = (0 + 0.75^2) / 2, loss = (B_0 + B_1) / 2.
  arma::mat gradient;
  const double loss = discrete_survival_loss(
      arma::mat(2, 2, arma::fill::zeros), targets({{2.0, 0.0, 1.0}, {5.0, 0.0, 1.0}}),
      arma::vec{1.0, 3.0}, arma::vec{1.0, 1.0}, gradient, kUnweighted, 0.0);
  EXPECT_EQ(loss, 0.265625);
  // Row 0 only through tau 1: g = -1, D_00 = -h * g * S / (K n) = 0.5 * 0.5 / 4.
  // Row 1 adds at tau 3: g = -1.5, to D_10 and D_11: 0.5 * 1.5 * 0.25 / 4.
  const arma::mat expected = {{0.0625, 0.0}, {0.0625 + 0.046875, 0.046875}};
  EXPECT_TRUE(arma::approx_equal(gradient, expected, "absdiff", 0.0)) << gradient;
}

TEST(DiscreteSurvivalLoss, RowCensoredBeforeTheGridCountsOnlyInTheNormaliser) {
  const arma::mat z = {{0.3, -0.8, 1.1}, {-0.4, 0.2, 0.5}};
  const arma::vec grid = {1.0, 2.0, 3.0};
  const arma::vec grid_censoring = {0.9, 0.7, 0.6};
  const arma::mat at_risk = targets({{4.0, 0.0, 0.5}});
  const arma::mat censored_early = targets({{0.5, 0.0, 0.5}});

  arma::mat alone_gradient;
  const double alone = discrete_survival_loss(z.row(0), at_risk, grid, grid_censoring,
                                              alone_gradient, kUnweighted, 0.0);
  arma::mat gradient;
  const double both = discrete_survival_loss(z, arma::join_cols(at_risk, censored_early), grid,
                                             grid_censoring, gradient, kUnweighted, 0.0);
  EXPECT_DOUBLE_EQ(both, alone / 2.0);
  EXPECT_TRUE(arma::approx_equal(gradient.row(0), alone_gradient / 2.0, "reldiff", 1e-15));
  EXPECT_TRUE(arma::all(gradient.row(1) == 0.0));
}

TEST(DiscreteSurvivalLoss, OnlyAStatusOfExactlyOneIsAnEvent) {
  // At t <= tau a row with status 1 is scored against 0; any other status is censoring.
  const arma::mat z(1, 1, arma::fill::zeros);
  for (double status : {0.0, 0.999, 2.0, -1.0, kNaN}) {
    SCOPED_TRACE(status);
    arma::mat gradient;
    const arma::mat y = {{1.0, status, 1.0}};
    EXPECT_EQ(
        discrete_survival_loss(z, y, arma::vec{2.0}, arma::vec{1.0}, gradient, kUnweighted, 0.0),
        0.0);
    EXPECT_EQ(gradient(0, 0), 0.0);
  }
}

TEST(DiscreteSurvivalLoss, NaNTimesOrGridPointsContributeNothing) {
  const arma::mat z(1, 1, arma::fill::zeros);
  arma::mat gradient;
  EXPECT_EQ(discrete_survival_loss(z, targets({{kNaN, 1.0, 1.0}}), arma::vec{2.0}, arma::vec{1.0},
                                   gradient, kUnweighted, 0.0),
            0.0);
  EXPECT_EQ(gradient(0, 0), 0.0);
  EXPECT_EQ(discrete_survival_loss(z, targets({{3.0, 0.0, 1.0}}), arma::vec{kNaN}, arma::vec{1.0},
                                   gradient, kUnweighted, 0.0),
            0.0);
  EXPECT_EQ(gradient(0, 0), 0.0);
}

TEST(DiscreteSurvivalLoss, CensoringSurvivalBelowTheBoundWeighsOneHundredMillion) {
  // Z = 0: S = 0.5, so the loss is 1e8 * 0.25 and D = -0.5 * (+-1e8 * 0.5).
  struct Case {
    std::string name;
    arma::mat y;
    double grid_censoring;
    double expected_gradient;
  };
  const std::vector<Case> cases = {
      {"event with G = 0", targets({{1.0, 1.0, 0.0}}), 1.0, -2.5e7},
      {"event with negative G", targets({{1.0, 1.0, -0.5}}), 1.0, -2.5e7},
      {"event with G just below 1e-8", targets({{1.0, 1.0, 9.9e-9}}), 1.0, -2.5e7},
      {"at risk with H = 0", targets({{5.0, 0.0, 1.0}}), 0.0, 2.5e7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arma::mat gradient;
    EXPECT_EQ(discrete_survival_loss(arma::mat(1, 1, arma::fill::zeros), c.y, arma::vec{2.0},
                                     arma::vec{c.grid_censoring}, gradient, kUnweighted, 0.0),
              2.5e7);
    EXPECT_EQ(gradient(0, 0), c.expected_gradient);
  }
}

TEST(DiscreteSurvivalLoss, WeightsScaleTermsAndTheCallerSetsTheNormaliser) {
  // Z = 0, S = 0.5. Row 0: event with 1/G = 2; row 1: at risk with 1/H = 4.
  const arma::mat z(2, 1, arma::fill::zeros);
  const arma::mat y = targets({{1.0, 1.0, 0.5}, {3.0, 1.0, 1.0}});
  const arma::vec grid = {2.0};
  const arma::vec grid_censoring = {0.25};
  arma::mat gradient;

  // Unweighted: (2 * 0.25 + 4 * 0.25) / n; the normaliser argument is ignored.
  EXPECT_EQ(discrete_survival_loss(z, y, grid, grid_censoring, gradient, kUnweighted, 99.0), 0.75);
  // Weighted (2, 0.5) over normaliser 4: (4 * 0.25 + 2 * 0.25) / 4.
  EXPECT_EQ(discrete_survival_loss(z, y, grid, grid_censoring, gradient, arma::vec{2.0, 0.5}, 4.0),
            0.375);
  // g = (2 * 4 * 0.5, -2 * 2 * 0.5), D = -0.5 * g * 0.5 / 4.
  EXPECT_TRUE(arma::approx_equal(gradient, arma::mat(arma::vec{-0.25, 0.125}), "absdiff", 0.0));
  // Unit weights with normaliser n match the unweighted form.
  EXPECT_EQ(discrete_survival_loss(z, y, grid, grid_censoring, gradient, arma::vec{1.0, 1.0}, 2.0),
            0.75);
}

struct SurvivalFixture {
  arma::mat z, y;
  arma::vec grid, grid_censoring, weights;
};

// Random scores; times drawn from half-unit steps so that ties and times equal to a grid
// point both occur; mixed statuses including non-events at and after the grid.
SurvivalFixture random_fixture(arma::uword n, arma::uword k, arma::uword seed) {
  arma::arma_rng::set_seed(seed);
  SurvivalFixture f;
  f.z = arma::randn(n, k);
  f.grid = arma::linspace(1.0, static_cast<double>(k), k);
  const arma::vec time = 0.5 * arma::conv_to<arma::vec>::from(
                                   arma::randi<arma::ivec>(n, arma::distr_param(1, 2 * k + 2)));
  const arma::vec status = arma::conv_to<arma::vec>::from(arma::randu(n) < 0.6);
  const arma::vec own_censoring = 0.2 + 0.8 * arma::randu(n);
  f.y = arma::join_rows(time, status, own_censoring);
  f.grid_censoring = arma::sort(0.3 + 0.6 * arma::randu(k), "descend");
  f.weights = 2.0 * arma::randu(n);
  return f;
}

TEST(DiscreteSurvivalLoss, GradientMatchesCentralDifferences) {
  struct Case {
    std::string name;
    bool weighted;
    double normaliser;
  };
  const std::vector<Case> cases = {
      {"unweighted", false, 0.0},
      {"weighted, normaliser n", true, 7.0},
      {"weighted, normaliser 2.3", true, 2.3},
  };
  for (arma::uword seed : {1u, 2u, 3u}) {
    const SurvivalFixture f = random_fixture(7, 4, seed);
    ASSERT_LT(arma::find_unique(f.y.col(0)).eval().n_elem, 7u) << "fixture needs tied times";
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + ", seed " + std::to_string(seed));
      const arma::vec weights = c.weighted ? f.weights : arma::vec();
      arma::mat gradient;
      discrete_survival_loss(f.z, f.y, f.grid, f.grid_censoring, gradient, weights, c.normaliser);
      const arma::mat numeric = central_difference(f.z, [&](const arma::mat& z) {
        arma::mat scratch;
        return discrete_survival_loss(z, f.y, f.grid, f.grid_censoring, scratch, weights,
                                      c.normaliser);
      });
      EXPECT_LT(relative_error(gradient, numeric), 1e-6);
    }
  }
}

TEST(DiscreteSurvivalLoss, ShortInputsAreErrorsNotReadsPastTheEnd) {
  const SurvivalFixture f = random_fixture(4, 3, 11);
  struct Case {
    std::string name;
    arma::mat y;
    arma::vec grid, grid_censoring, weights;
  };
  const std::vector<Case> cases = {
      {"two target columns", f.y.cols(0, 1), f.grid, f.grid_censoring, kUnweighted},
      {"fewer target rows than scores", f.y.rows(0, 2), f.grid, f.grid_censoring, kUnweighted},
      {"time grid shorter than K", f.y, f.grid.head(2), f.grid_censoring, kUnweighted},
      {"grid censoring shorter than K", f.y, f.grid, f.grid_censoring.head(2), kUnweighted},
      {"row weights shorter than n", f.y, f.grid, f.grid_censoring, f.weights.head(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arma::mat gradient;
    EXPECT_THROW(
        discrete_survival_loss(f.z, c.y, c.grid, c.grid_censoring, gradient, c.weights, 1.0),
        std::logic_error);
  }
}

}  // namespace
