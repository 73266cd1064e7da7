/*
 * Holds the two-lane arithmetic and the fused kernels built for speed to the results of plain
 * scalar code and the separate kernels, bit for bit. The first tests cover single operations and
 * the walk that splits a range into pairs. The later ones run whole matrices through the fused
 * passes and compare them with Armadillo or with the step-by-step kernels, on columns picked to
 * provoke overflow, zeros and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "model/double_pairs.h"
#include "model/kernels.h"

using namespace tessarok;

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Comparing bytes tells 0.0 from -0.0 and lets a NaN match an identical NaN; the == operator does
// neither.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The sizes are compared first, so memcmp never reads past the smaller matrix.
bool same_bits(const arma::mat& a, const arma::mat& b) {
  return arma::size(a) == arma::size(b) &&
         std::memcmp(a.memptr(), b.memptr(), a.n_elem * sizeof(double)) == 0;
}

// Every lane must be the scalar operation of its own value, bit for bit, on the values where
// a vector instruction could plausibly differ: signed zeros, NaN, infinities, subnormals.
TEST(DoublePair, EachLaneIsTheScalarStepBitForBit) {
  const std::vector<double> values = {-1.5, -0.0, 0.0, 2.25, kNaN, -kInf, kInf, 4.9e-324, 1e300};
  for (double a : values) {
    for (double b : values) {
      const double pair_values[2] = {a, b};
      const DoublePair x = load(pair_values, DoublePair{});
      // With x as (a, b) and y as (b, a), a single operation covers both orders: x - y gives a - b
      // in lane 0 and b - a in lane 1.
      const DoublePair y = DoublePair::from_columns(&b, &a);  // lanes b, a
      const DoublePair results[] = {x + y,         x - y,  x * y,      x / y,
                                    sqrt(x),       -x,     rectify(x), rectifier_slope(x),
                                    3.0 * x + 0.5, 1.0 / x};
      // Entries must stay in the same order as in the pair results, since index k links the three
      // arrays.
      const double scalar_first[] = {a + b,         a - b,  a * b,      a / b,
                                     std::sqrt(a),  -a,     rectify(a), rectifier_slope(a),
                                     3.0 * a + 0.5, 1.0 / a};
      const double scalar_second[] = {b + a,         b - a,  b * a,      b / a,
                                      std::sqrt(b),  -b,     rectify(b), rectifier_slope(b),
                                      3.0 * b + 0.5, 1.0 / b};
      for (std::size_t k = 0; k < std::size(results); ++k) {
        EXPECT_TRUE(same_bits(lane(results[k], 0), scalar_first[k])) << "op " << k << " on " << a;
        EXPECT_TRUE(same_bits(lane(results[k], 1), scalar_second[k])) << "op " << k << " on " << b;
      }
    }
  }
}

TEST(DoublePair, VisitsEveryEntryOnceWithAScalarForAnOddLast) {
  // Covers an empty range, a lone scalar, one full pair, and pairs followed by a scalar: for 5,
  // pairs start at 0 and 2 and the scalar is entry 4.
  for (arma::uword n : {0u, 1u, 2u, 5u}) {
    std::vector<int> seen(n, 0);
    std::vector<int> width(n, 0);
    // The parameter kind is generic because pairs and scalars arrive as different types; its lane
    // count says how many entries from i on belong to the call.
    in_pairs(n, [&](auto kind, arma::uword i) {
      for (int k = 0; k < lane_count(kind); ++k) {
        seen[i + k] += 1;
        width[i + k] = lane_count(kind);
      }
    });
    for (arma::uword i = 0; i < n; ++i) {
      EXPECT_EQ(seen[i], 1) << "entry " << i << " of " << n;
      EXPECT_EQ(width[i], (n % 2 == 1 && i == n - 1) ? 1 : 2);
    }
  }
}

// Columns of mixed scale, an odd count of rows and columns, and a column whose sum overflows
// (Armadillo then switches to its robust variance, and so must the fused pass).
arma::mat awkward_columns(arma::uword n_rows, arma::uword n_cols) {
  arma::mat z(n_rows, n_cols);
  for (arma::uword j = 0; j < n_cols; ++j) {
    for (arma::uword i = 0; i < n_rows; ++i) {
      // The power of ten runs through 0.1, 1, 10 and 100 as j grows, then repeats.
      z(i, j) = std::sin(1.0 + i * 0.7 + j * 1.3) * std::pow(10.0, static_cast<double>(j % 4) - 1);
    }
  }
  // The guard keeps both writes inside the matrix. The two values add up to 3.3e308, beyond the
  // largest double of about 1.8e308, so the plain column sum becomes infinite.
  if (n_cols > 2 && n_rows > 1) {
    z(0, 2) = 1.7e308;
    z(1, 2) = 1.6e308;
  }
  return z;
}

TEST(CentreColumnsWithVariance, GivesArmadillosVarianceAndTheCentredValuesBitForBit) {
  const std::vector<std::pair<arma::uword, arma::uword>> shapes = {{1, 3}, {2, 1}, {2, 2},  {5, 3},
                                                                   {6, 4}, {7, 5}, {256, 7}};
  for (const auto& [n_rows, n_cols] : shapes) {
    const arma::mat z = awkward_columns(n_rows, n_cols);
    const arma::rowvec mean = arma::mean(z, 0);
    arma::mat centred;
    arma::rowvec var;
    centre_columns_with_variance(z, mean, centred, var);

    arma::mat expected_centred;
    centre_columns(z, mean, expected_centred);
    // Norm type 1 divides by n rather than n - 1, and dimension 0 gives one variance per column.
    const arma::rowvec expected_var = arma::var(z, 1, 0);
    EXPECT_TRUE(same_bits(centred, expected_centred)) << n_rows << " x " << n_cols;
    EXPECT_TRUE(same_bits(var, expected_var)) << n_rows << " x " << n_cols;
  }
}

TEST(NormaliseAndRectify, MatchesTheSeparateKernelsBitForBit) {
  arma::mat centred = awkward_columns(7, 5) - 0.3;
  centred(0, 0) = -0.0;
  centred(1, 1) = kNaN;
  centred(2, 3) = 0.0;
  // The first variance is zero, so both paths must treat a column without spread alike.
  const arma::rowvec var = {0.0, 2.5, 1e-6, 4.0, 0.09};
  // In the fourth column gamma and beta are both zero, which puts T exactly on the rectifier's
  // threshold.
  const arma::vec gamma = {1.0, -0.5, 2.0, 0.0, 3.0};
  const arma::vec beta = {0.0, 0.25, -1.0, 0.0, -0.1};

  arma::mat standardized, t, r, h;
  normalise_and_rectify(centred, var, gamma, beta, standardized, t, r, h);

  arma::mat expected_standardized;
  divide_columns_by_sd(centred, var, expected_standardized);
  const arma::mat expected_t = scale_and_shift(expected_standardized, gamma, beta);
  EXPECT_TRUE(same_bits(standardized, expected_standardized));
  EXPECT_TRUE(same_bits(t, expected_t));
  EXPECT_TRUE(same_bits(r, relu(expected_t)));
  // The last output must come back as a second copy of the rectified values.
  EXPECT_TRUE(same_bits(h, r));
}

}  // namespace
