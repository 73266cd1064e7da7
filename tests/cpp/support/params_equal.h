// Exact, field-by-field comparison of two parameter sets, shapes included.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/mlp_params.h"

using namespace tessarok;

inline ::testing::AssertionResult same_matrix(const arma::mat& a, const arma::mat& b) {
  // Shapes must agree before the values are compared, since the subtraction in the failure message
  // below needs equal sizes.
  if (arma::size(a) != arma::size(b)) {
    return ::testing::AssertionFailure()
           << a.n_rows << "x" << a.n_cols << " vs " << b.n_rows << "x" << b.n_cols;
  }
  if (!arma::approx_equal(a, b, "absdiff", 0.0)) {
    return ::testing::AssertionFailure() << "largest difference " << arma::abs(a - b).max();
  }
  return ::testing::AssertionSuccess();
}

template <typename Store>
void expect_same_sequence(const std::vector<Store>& a, const std::vector<Store>& b,
                          const std::string& field) {
  // ASSERT_EQ returns from this function on a mismatch, so the loop can't index past the shorter
  // list; the caller still goes on to the next field.
  ASSERT_EQ(a.size(), b.size()) << field;
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_TRUE(same_matrix(a[i], b[i])) << field << "[" << i << "]";
  }
}

template <typename Field>
void expect_same_field(const Field& a, const Field& b, const std::string& field) {
  // The branch is chosen at compile time because a matrix can't be passed as a vector of stores,
  // nor a vector as a matrix.
  if constexpr (is_sequence_field<Field>) {
    expect_same_sequence(a, b, field);
  } else {
    EXPECT_TRUE(same_matrix(a, b)) << field;
  }
}

inline void expect_same_params(const MLPParams& a, const MLPParams& b) {
  // The visitor hands over pointers to members, so one pointer reads the same field from both
  // sets.
  visit_field_members<true>([&](const char* name, FieldExtent, auto member) {
    expect_same_field(a.*member, b.*member, name);
  });
}
