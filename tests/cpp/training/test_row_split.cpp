/*
 * Checks how split_rows divides row numbers into validation and training sets. Explicit validation
 * rows count from 1 and take precedence; otherwise a positive fraction asks for a random split,
 * and without either each row is used for training. The results are zero-based indices, converted
 * to std::vector where a test compares them with a literal list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "training/row_split.h"

using namespace tessarok;

namespace {

std::vector<arma::uword> as_vector(const arma::uvec& v) { return {v.begin(), v.end()}; }

TEST(RowSplit, GivenRowsAreZeroBasedAndRepeatsStay) {
  // Row 3 is listed twice and appears twice in the validation set, but leaves the training set
  // once, so 8 of 10 rows remain.
  const RowSplit split = split_rows(10, {3, 3, 7}, 0.0);
  EXPECT_TRUE(split.validation_on);
  EXPECT_EQ(as_vector(split.valid), (std::vector<arma::uword>{2, 2, 6}));
  EXPECT_EQ(as_vector(split.train), (std::vector<arma::uword>{0, 1, 3, 4, 5, 7, 8, 9}));
}

TEST(RowSplit, GivenRowsWinOverAFractionAndDrawNothing) {
  arma::arma_rng::set_seed(1);
  const double before = arma::randu();
  arma::arma_rng::set_seed(1);
  const RowSplit split = split_rows(10, {1}, 0.5);
  EXPECT_EQ(split.valid.n_elem, 1u);
  // Getting the same first number after reseeding proves that the split consumed no random draws.
  EXPECT_EQ(arma::randu(), before);
}

TEST(RowSplit, EntriesBelowOneMeanTheFirstRowAndEntriesPastTheEndAreErrors) {
  EXPECT_EQ(as_vector(split_rows(4, {0, -5}, 0.0).valid), (std::vector<arma::uword>{0, 0}));
  EXPECT_THROW(split_rows(4, {5}, 0.0), std::invalid_argument);
}

TEST(RowSplit, FractionSizesTheValidationSet) {
  struct Case {
    double fraction;
    arma::uword n_valid;
  };
  // Of 10 rows, 0.25 gives 2.5, cut to 2; 0.01 gives 0.1, raised to 1; 1.0 and the huge fraction
  // are held at 9, so one row is left to train on.
  for (const Case& c : {Case{0.25, 2}, Case{0.01, 1}, Case{1.0, 9}, Case{1e300, 9}}) {
    const RowSplit split = split_rows(10, {}, c.fraction);
    EXPECT_EQ(split.valid.n_elem, c.n_valid) << c.fraction;
    EXPECT_EQ(split.train.n_elem, 10 - c.n_valid) << c.fraction;
    // Sorting the joined sets and matching them to the full range shows that no row is lost or
    // repeated.
    arma::uvec all = arma::sort(arma::join_cols(split.valid, split.train));
    EXPECT_TRUE(arma::all(all == all_rows(10))) << c.fraction;
  }
}

TEST(RowSplit, NoValidationTrainsOnEveryRowInOrder) {
  for (double fraction : {0.0, -1.0, std::nan("")}) {
    const RowSplit split = split_rows(5, {}, fraction);
    EXPECT_FALSE(split.validation_on);
    EXPECT_EQ(as_vector(split.train), (std::vector<arma::uword>{0, 1, 2, 3, 4}));
  }
}

TEST(RowSplit, ARandomSplitOfOneRowIsAnError) {
  EXPECT_THROW(split_rows(1, {}, 0.5), std::invalid_argument);
}

}  // namespace
