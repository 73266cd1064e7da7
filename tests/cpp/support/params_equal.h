// Exact, field-by-field comparison of two parameter sets, shapes included.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/mlp_params.h"

using namespace tessarok;

inline ::testing::AssertionResult same_matrix(const arma::mat& a, const arma::mat& b) {
  if (arma::size(a) != arma::size(b)) {
    return ::testing::AssertionFailure() << a.n_rows << "x" << a.n_cols << " vs " << b.n_rows
                                         << "x" << b.n_cols;
  }
  if (!arma::approx_equal(a, b, "absdiff", 0.0)) {
    return ::testing::AssertionFailure() << "largest difference " << arma::abs(a - b).max();
  }
  return ::testing::AssertionSuccess();
}

template <typename Store>
void expect_same_sequence(const std::vector<Store>& a, const std::vector<Store>& b,
                          const std::string& field) {
  ASSERT_EQ(a.size(), b.size()) << field;
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(same_matrix(a[i], b[i])) << field << "[" << i << "]";
}

inline void expect_same_params(const MLPParams& a, const MLPParams& b) {
  expect_same_sequence(a.weights, b.weights, "weights");
  expect_same_sequence(a.biases, b.biases, "biases");
  expect_same_sequence(a.gamma, b.gamma, "gamma");
  expect_same_sequence(a.beta, b.beta, "beta");
  expect_same_sequence(a.running_mean, b.running_mean, "running_mean");
  expect_same_sequence(a.running_var, b.running_var, "running_var");
  expect_same_sequence(a.residual_weights, b.residual_weights, "residual_weights");
  expect_same_sequence(a.residual_biases, b.residual_biases, "residual_biases");
  expect_same_sequence(a.gate_weights, b.gate_weights, "gate_weights");
  expect_same_sequence(a.gate_biases, b.gate_biases, "gate_biases");
  EXPECT_TRUE(same_matrix(a.interaction_weights, b.interaction_weights)) << "interaction_weights";
  EXPECT_TRUE(same_matrix(a.interaction_biases, b.interaction_biases)) << "interaction_biases";
  EXPECT_TRUE(same_matrix(a.proj_weights, b.proj_weights)) << "proj_weights";
  EXPECT_TRUE(same_matrix(a.proj_biases, b.proj_biases)) << "proj_biases";
  expect_same_sequence(a.group_weights, b.group_weights, "group_weights");
}
