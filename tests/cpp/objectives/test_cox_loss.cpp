#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/central_difference.h"
#include "objectives/survival_loss.h"

using namespace tessarok;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const arma::vec kUnweighted;

// Seven rows with distinct times, five events.
const arma::vec kTime = {5.0, 2.5, 8.0, 1.0, 6.5, 3.0, 9.5};
const arma::vec kStatus = {1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 1.0};
const arma::vec kEta = {0.3, -1.2, 0.8, 0.1, -0.4, 1.5, -0.7};
const arma::vec kWeights = {1.5, 2.0, 0.5, 1.0, 3.0, 0.25, 2.0};

TEST(CoxLoss, MatchesTheSurvivalPackagePartialLikelihoodPerEvent) {
  // Reference values from R 'survival', computed once with the data above:
  //   fit  <- coxph(Surv(time, status) ~ offset(eta))
  //   fitw <- coxph(Surv(time, status) ~ offset(eta), weights = w)
  //   -fit$loglik / sum(status)        # 0.88869174820023922
  //   -fitw$loglik / sum(w * status)   # 1.1134937186644092
  // Without tied times every tie method gives the same partial likelihood.
  arma::mat gradient;
  EXPECT_NEAR(cox_loss(kEta, kTime, kStatus, gradient, kUnweighted), 0.88869174820023922, 1e-14);
  EXPECT_NEAR(cox_loss(kEta, kTime, kStatus, gradient, kWeights), 1.1134937186644092, 1e-14);
}

TEST(CoxLoss, NoEventsGiveZeroLossAndZeroGradient) {
  const arma::vec censored(7, arma::fill::zeros);
  const arma::vec zero_weight_events = {0.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
  struct Case {
    std::string name;
    arma::vec status, weights;
  };
  const std::vector<Case> cases = {
      {"all censored", censored, kUnweighted},
      {"all censored, weighted", censored, kWeights},
      {"every event has weight 0", kStatus, zero_weight_events},
      {"status sum below 1, unweighted", arma::vec(7, arma::fill::value(0.1)), kUnweighted},
      {"no rows", arma::vec(), kUnweighted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const arma::uword n = c.status.n_elem;
    arma::mat gradient(2, 2, arma::fill::ones);  // stale contents must be replaced
    EXPECT_EQ(cox_loss(kEta.head(n), kTime.head(n), c.status, gradient, c.weights), 0.0);
    ASSERT_EQ(gradient.n_rows, n);
    ASSERT_EQ(gradient.n_cols, 1u);
    EXPECT_TRUE(arma::all(arma::vectorise(gradient) == 0.0));
  }
}

TEST(CoxLoss, FractionalStatusesExitEarlyOnlyInTheUnweightedForm) {
  // A status sum of 0.7 is below 1, but its weighted sum is positive.
  const arma::vec status = {0.0, 0.0, 0.7, 0.0, 0.0, 0.0, 0.0};
  arma::mat gradient;
  EXPECT_EQ(cox_loss(kEta, kTime, status, gradient, kUnweighted), 0.0);
  EXPECT_GT(cox_loss(kEta, kTime, status, gradient, arma::vec(7, arma::fill::ones)), 0.0);
}

TEST(CoxLoss, OneEventSharesItsGradientOverItsRiskSet) {
  // Only the row at time 3 has an event; its risk set is itself and the row at time 4.
  const arma::vec time = {4.0, 1.0, 3.0, 2.0};
  const arma::vec status = {0.0, 0.0, 1.0, 0.0};
  const arma::vec eta = {0.2, -0.5, 0.7, 0.1};
  const double c = std::exp(0.2) + std::exp(0.7);
  for (const arma::vec& weights : {kUnweighted, arma::vec(4, arma::fill::ones)}) {
    SCOPED_TRACE(weights.is_empty() ? "unweighted" : "unit weights");
    arma::mat gradient;
    EXPECT_NEAR(cox_loss(eta, time, status, gradient, weights), std::log(c) - 0.7, 1e-15);
    EXPECT_NEAR(gradient(0), std::exp(0.2) / c, 1e-15);
    EXPECT_EQ(gradient(1), 0.0);
    EXPECT_NEAR(gradient(2), std::exp(0.7) / c - 1.0, 1e-15);
    EXPECT_EQ(gradient(3), 0.0);
  }
}

TEST(CoxLoss, ZeroWeightEventRowIsNeitherAnEventNorInAnyRiskSet) {
  // Rows 3 (time 1) and 6 (time 9.5, the largest, so its risk sum is 0) are events with
  // weight 0: the result must equal that of the other rows alone, and the two rows get no
  // gradient.
  arma::vec weights = kWeights;
  weights(3) = 0.0;
  weights(6) = 0.0;
  const arma::uvec kept = {0, 1, 2, 4, 5};

  arma::mat gradient;
  const double loss = cox_loss(kEta, kTime, kStatus, gradient, weights);
  arma::mat kept_gradient;
  const double kept_loss = cox_loss(kEta.elem(kept), kTime.elem(kept), kStatus.elem(kept),
                                    kept_gradient, weights.elem(kept));
  EXPECT_NEAR(loss, kept_loss, 1e-15);
  EXPECT_TRUE(arma::approx_equal(gradient.rows(kept), kept_gradient, "absdiff", 1e-15));
  EXPECT_EQ(gradient(3), 0.0);
  EXPECT_EQ(gradient(6), 0.0);
}

TEST(CoxLoss, ShiftingEveryScoreChangesNothingEvenFarFromZero) {
  // exp(1000) overflows: the result stays finite only because the largest score is
  // subtracted before exponentiating.
  for (const arma::vec& weights : {kUnweighted, kWeights}) {
    SCOPED_TRACE(weights.is_empty() ? "unweighted" : "weighted");
    arma::mat gradient;
    const double loss = cox_loss(kEta, kTime, kStatus, gradient, weights);
    for (double shift : {-3.0, 5.0, 1000.0}) {
      SCOPED_TRACE(shift);
      arma::mat shifted_gradient;
      const double shifted = cox_loss(kEta + shift, kTime, kStatus, shifted_gradient, weights);
      // Adding 1000 rounds the scores at about 1e-13.
      EXPECT_NEAR(shifted, loss, 1e-11);
      EXPECT_TRUE(arma::approx_equal(shifted_gradient, gradient, "absdiff", 1e-11));
    }
  }
}

TEST(CoxLoss, GradientMatchesCentralDifferencesWithAndWithoutTies) {
  // Only the scores are perturbed; the times, and with them the order of tied rows, stay
  // fixed, so the risk sets are the same in every evaluation.
  const arma::vec tied_time = {4.0, 2.0, 4.0, 1.0, 3.0, 2.0, 4.0, 5.0, 3.0};
  const arma::vec tied_status = {1.0, 0.0, 1.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0};
  const arma::vec tied_weights = {0.5, 1.5, 0.0, 2.0, 1.0, 0.7, 1.2, 0.3, 1.8};
  struct Case {
    std::string name;
    arma::vec time, status, weights;
  };
  const std::vector<Case> cases = {
      {"distinct times", kTime, kStatus, kUnweighted},
      {"distinct times, weighted", kTime, kStatus, kWeights},
      {"tied times", tied_time, tied_status, kUnweighted},
      {"tied times, weighted with a zero-weight event", tied_time, tied_status, tied_weights},
  };
  arma::arma_rng::set_seed(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const arma::vec eta = arma::randn(c.time.n_elem);
    arma::mat gradient;
    cox_loss(eta, c.time, c.status, gradient, c.weights);
    const arma::mat numeric = central_difference(eta, [&](const arma::mat& probe) {
      arma::mat scratch;
      return cox_loss(probe, c.time, c.status, scratch, c.weights);
    });
    EXPECT_LT(relative_error(gradient, numeric), 1e-6);
  }
}

TEST(CoxLoss, NaNTimeIsReportedBySortIndex) {
  arma::vec time = kTime;
  time(4) = kNaN;
  arma::mat gradient;
  try {
    cox_loss(kEta, time, kStatus, gradient, kUnweighted);
    FAIL() << "a NaN time was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "sort_index(): detected NaN");
  }
}

TEST(CoxLoss, ShortInputsAreErrorsNotReadsPastTheEnd) {
  struct Case {
    std::string name;
    arma::vec time, status, weights;
  };
  const std::vector<Case> cases = {
      {"times shorter than scores", kTime.head(6), kStatus, kUnweighted},
      {"statuses shorter than scores", kTime, kStatus.head(6), kUnweighted},
      {"row weights shorter than scores", kTime, kStatus, kWeights.head(6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arma::mat gradient;
    EXPECT_THROW(cox_loss(kEta, c.time, c.status, gradient, c.weights), std::logic_error);
  }
}

}  // namespace
