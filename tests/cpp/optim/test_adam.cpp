#include <gtest/gtest.h>

#include <cmath>

#include "optim/adam.h"
#include "model/init_params.h"
#include "support/params_equal.h"

using namespace tessarok;

namespace {

constexpr double kOneMinusBeta1 = 0.09999999999999998;    // 1 - 0.9 in double precision
constexpr double kOneMinusBeta2 = 0.0010000000000000009;  // 1 - 0.999 in double precision

TEST(AdamStepCounter, CountsBatchesAndStartsFromTheDoubleValuesOfOneMinusBeta) {
  AdamState state;
  const BiasCorrection first = advance_step(state);
  EXPECT_EQ(state.step, 1);
  EXPECT_EQ(first.c1, kOneMinusBeta1);
  EXPECT_EQ(first.c2, kOneMinusBeta2);
  for (int k = 2; k <= 5; ++k) {
    const BiasCorrection later = advance_step(state);
    EXPECT_EQ(state.step, k);
    EXPECT_EQ(later.c1, 1.0 - std::pow(0.9, k));
    EXPECT_EQ(later.c2, 1.0 - std::pow(0.999, k));
  }
}

TEST(AdamUpdate, FirstStepMovesEachEntryByTheLearningRateAgainstItsGradient) {
  // With zero stores m-hat = g and v-hat = g^2, so the step is lr * g / (|g| + 1e-8): almost
  // exactly lr, except for tiny gradients where epsilon (added after the square root) matters.
  const arma::vec g = {2.0, -0.5, 0.0, 1e-9, -3e-7};
  const arma::vec start = {1.0, 1.0, 1.0, 1.0, 1.0};
  arma::vec param = start;
  arma::vec m(5, arma::fill::zeros);
  arma::vec v(5, arma::fill::zeros);
  const double lr = 0.01;
  adam_update(param, m, v, g, lr, kOneMinusBeta1, kOneMinusBeta2);

  for (arma::uword i = 0; i < g.n_elem; ++i) {
    EXPECT_EQ(m(i), kOneMinusBeta1 * g(i)) << i;  // stores keep the uncorrected moments
    EXPECT_EQ(v(i), kOneMinusBeta2 * (g(i) * g(i))) << i;
  }
  EXPECT_NEAR(start(0) - param(0), lr * 2.0 / (2.0 + 1e-8), 1e-15);
  EXPECT_NEAR(start(1) - param(1), -lr * 0.5 / (0.5 + 1e-8), 1e-15);
  EXPECT_EQ(param(2), start(2));                       // a zero gradient does not move
  EXPECT_NEAR(start(3) - param(3), lr / 11.0, 1e-15);  // 1e-9 / (1e-9 + 1e-8)
  EXPECT_NEAR(start(4) - param(4), -lr * 3e-7 / (3e-7 + 1e-8), 1e-15);
}

TEST(AdamUpdate, BiasCorrectionKeepsStepsNearTheLearningRateForAConstantGradient) {
  // The correction divides the moments, so a constant gradient moves the parameter by almost
  // exactly lr at every step, not only at the first.
  AdamState state;
  arma::mat param = {{0.0, 0.0}};
  arma::mat m(1, 2, arma::fill::zeros);
  arma::mat v(1, 2, arma::fill::zeros);
  const arma::mat g = {{0.3, -4.0}};
  for (int t = 1; t <= 6; ++t) {
    const arma::mat before = param;
    const BiasCorrection c = advance_step(state);
    adam_update(param, m, v, g, 0.05, c.c1, c.c2);
    EXPECT_NEAR(before(0, 0) - param(0, 0), 0.05 * 0.3 / (0.3 + 1e-8), 1e-12) << t;
    EXPECT_NEAR(before(0, 1) - param(0, 1), -0.05 * 4.0 / (4.0 + 1e-8), 1e-12) << t;
  }
}

TEST(AdamUpdate, MatrixAndColumnFormsGiveIdenticalNumbers) {
  arma::arma_rng::set_seed(5);
  const arma::vec g1 = arma::randn(6);
  const arma::vec g2 = arma::randn(6);
  arma::vec param_col = arma::randn(6);
  arma::mat param_mat = param_col;
  arma::vec m_col(6, arma::fill::zeros), v_col(6, arma::fill::zeros);
  arma::mat m_mat(6, 1, arma::fill::zeros), v_mat(6, 1, arma::fill::zeros);
  for (const arma::vec* g : {&g1, &g2}) {
    adam_update(param_col, m_col, v_col, *g, 0.1, 0.19, 0.002);
    adam_update(param_mat, m_mat, v_mat, arma::mat(*g), 0.1, 0.19, 0.002);
  }
  EXPECT_TRUE(same_matrix(param_col, param_mat));
  EXPECT_TRUE(same_matrix(m_col, m_mat));
  EXPECT_TRUE(same_matrix(v_col, v_mat));
  EXPECT_EQ(param_col.n_cols, 1u);  // the column stays a column
}

TEST(AdamUpdate, EmptyParameterIsANoOpAndMismatchedShapesAreSizeErrors) {
  arma::mat empty, m_empty, v_empty;
  adam_update(empty, m_empty, v_empty, arma::mat(), 0.1, 0.1, 0.001);
  EXPECT_TRUE(empty.is_empty());

  arma::mat param(2, 2, arma::fill::ones), m(2, 2, arma::fill::zeros), v(2, 2, arma::fill::zeros);
  EXPECT_THROW(adam_update(param, m, v, arma::mat(2, 3, arma::fill::ones), 0.1, 0.1, 0.001),
               std::logic_error);
  arma::mat short_store(1, 2, arma::fill::zeros);
  EXPECT_THROW(
      adam_update(param, short_store, v, arma::mat(2, 2, arma::fill::ones), 0.1, 0.1, 0.001),
      std::logic_error);
  arma::mat wrong_param(3, 2, arma::fill::ones);
  arma::mat m2(2, 2, arma::fill::zeros), v2(2, 2, arma::fill::zeros);
  EXPECT_THROW(adam_update(wrong_param, m2, v2, arma::mat(2, 2, arma::fill::ones), 0.1, 0.1, 0.001),
               std::logic_error);
}

TEST(InitAdamState, MirrorsEveryTrainableShapeWithZerosAndStepZero) {
  NetworkOptions options;
  options.residual = true;
  options.gates = true;
  options.interaction = true;
  // Layer 0 keeps its width (empty residual entry), layer 1 changes it.
  const MLPParams params = init_params({4, 4, 6, 2}, options, 3, {5, 0});
  const AdamState state = init_adam_state(params);
  EXPECT_EQ(state.step, 0);

  MLPParams zeros = params;
  for_each_trained_field(zeros, [](const char*, auto& field) {
    for (std::size_t i = 0; i < entry_count(field); ++i) field_entry(field, i).zeros();
  });
  // Running statistics are not trained: they get no stores at all.
  zeros.running_mean.clear();
  zeros.running_var.clear();
  SCOPED_TRACE("first moments");
  expect_same_params(state.first, zeros);
  SCOPED_TRACE("second moments");
  expect_same_params(state.second, zeros);
  EXPECT_TRUE(state.first.residual_weights[0].is_empty());
  EXPECT_EQ(arma::size(state.first.residual_biases[0]), arma::size(0, 1));
  EXPECT_EQ(state.second.proj_biases.n_cols, 1u);
}

}  // namespace
