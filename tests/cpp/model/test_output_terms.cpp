/*
 * Covers the terms added to the network output before activation: a per-row offset and, for each
 * factor, a row of its weight table chosen by a level index. select_rows must pick the same rows
 * from the offset and from every index so that they stay aligned, and apply_output_terms adds them
 * to z in place. Negative levels contribute nothing, while malformed shapes and indices must
 * throw.
 */
#include <gtest/gtest.h>

#include "model/output_terms.h"

using namespace tessarok;

namespace {

// Three rows, two output columns and two factors. Each index holds one level per row; -1 and -5
// are different negatives so that tests can see them being kept as they are.
OutputTerms two_factor_terms() {
  OutputTerms terms;
  terms.offset = {{1.0, 10.0}, {2.0, 20.0}, {3.0, 30.0}};
  terms.group_index.push_back(LevelIndex{0, -1, 1});
  terms.group_index.push_back(LevelIndex{2, 0, -5});
  return terms;
}

TEST(SelectRows, TakesRowsInOrderWithRepeatsAndKeepsNegativeLevels) {
  const OutputTerms picked = select_rows(two_factor_terms(), arma::uvec{2, 1, 1});
  const arma::mat expected_offset = {{3.0, 30.0}, {2.0, 20.0}, {2.0, 20.0}};
  EXPECT_TRUE(arma::approx_equal(picked.offset, expected_offset, "absdiff", 0.0));
  ASSERT_EQ(picked.group_index.size(), 2u);
  EXPECT_TRUE(arma::all(picked.group_index[0] == LevelIndex{1, -1, -1}));
  EXPECT_TRUE(arma::all(picked.group_index[1] == LevelIndex{-5, 0, 0}));
}

TEST(SelectRows, EmptyRecordStaysEmptyAndFactorsKeepTheirCount) {
  const OutputTerms none = select_rows(OutputTerms(), arma::uvec{0, 0});
  EXPECT_TRUE(none.offset.is_empty());
  EXPECT_TRUE(none.group_index.empty());

  OutputTerms empty_factor;
  // A factor with an empty index still counts as a factor, so its slot must survive selection.
  empty_factor.group_index.emplace_back();
  EXPECT_EQ(select_rows(empty_factor, arma::uvec()).group_index.size(), 1u);
}

TEST(SelectRows, ARowPastTheEndIsAnIndexError) {
  EXPECT_THROW(select_rows(two_factor_terms(), arma::uvec{3}), std::logic_error);
}

TEST(ApplyOutputTerms, AddsOffsetThenEachFactorsLevelRow) {
  MLPParams params;
  params.group_weights.push_back(arma::mat{{100.0, 200.0}, {300.0, 400.0}});
  params.group_weights.push_back(arma::mat{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}});
  arma::mat z(3, 2, arma::fill::zeros);
  apply_output_terms(z, params, two_factor_terms());
  // Row 0 takes level 0 of the first table and level 2 of the second: 1 + 100 + 5. Row 1 has level
  // -1 in the first factor, so only the second adds to it: 2 + 1.
  const arma::mat expected = {
      {1.0 + 100 + 5, 10.0 + 200 + 6}, {2.0 + 1, 20.0 + 2}, {3.0 + 300, 30.0 + 400}};
  EXPECT_TRUE(arma::approx_equal(z, expected, "absdiff", 0.0));
}

TEST(ApplyOutputTerms, ShortIndexVectorsLeaveLaterRowsAlone) {
  MLPParams params;
  params.group_weights.push_back(arma::mat(1, 1, arma::fill::value(7.0)));
  OutputTerms terms;
  terms.group_index.push_back(LevelIndex{0});
  arma::mat z(3, 1, arma::fill::zeros);
  apply_output_terms(z, params, terms);
  EXPECT_TRUE(arma::approx_equal(z, arma::mat(arma::vec{7.0, 0.0, 0.0}), "absdiff", 0.0));
}

TEST(ApplyOutputTerms, MalformedTermsAreErrors) {
  MLPParams params;
  params.group_weights.push_back(arma::mat(2, 1, arma::fill::ones));
  arma::mat z(2, 1, arma::fill::zeros);
  struct Case {
    const char* what;
    OutputTerms terms;
  };
  std::vector<Case> cases(5);
  cases[0] = {"offset of the wrong shape", OutputTerms{arma::mat(2, 2), {}}};
  cases[1] = {"level past the table", OutputTerms{arma::mat(), {LevelIndex{0, 2}}}};
  cases[2] = {"index longer than the rows", OutputTerms{arma::mat(), {LevelIndex{0, 0, 0}}}};
  cases[3] = {"more factors than tables", OutputTerms{arma::mat(), {LevelIndex{0}, LevelIndex{0}}}};
  cases[4] = {"table with the wrong width", OutputTerms{arma::mat(), {LevelIndex{0}}}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // apply_output_terms writes into its target, so each case starts from fresh copies of the
    // parameters and of z.
    MLPParams p = params;
    // The index is valid in this case; only the table's 3 columns against the single column of z
    // can cause the error.
    if (i == 4) p.group_weights[0] = arma::mat(2, 3, arma::fill::ones);
    arma::mat target = z;
    EXPECT_THROW(apply_output_terms(target, p, cases[i].terms), std::logic_error) << cases[i].what;
  }
}

}  // namespace
