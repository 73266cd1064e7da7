/*
 * Compares prediction in row blocks with inference in one pass over the same network and data. A
 * fixture builds a randomised network, inputs and output terms from a fixed seed, and the tests
 * then look at equal results, at terms that do not fit the rows, and at a callback that throws.
 * The callback runs once per block, so counting its calls shows how the rows were split.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "model/blocked_prediction.h"
#include "model/forward_inference.h"
#include "model/init_params.h"
#include "support/params_equal.h"
#include "support/random_network.h"

using namespace tessarok;

namespace {

// Every option on, a softmax output, an offset and two grouping factors, one of whose level
// vectors stops short of the last rows (those rows get no term from it).
struct BlockedFixture {
  NetworkOptions options{OutputKind::softmax, true, true, true, true, true};
  MLPParams params;
  arma::mat x;
  OutputTerms terms;

  // Needs at least 50 rows, since n_rows - 50 is unsigned and would wrap around below that.
  explicit BlockedFixture(arma::uword n_rows) {
    arma::arma_rng::set_seed(21);
    params = init_params({4, 6, 6, 3}, options, 5, {3, 4});
    randomize_trainable(params);
    // Values from 0.5 to 1.5 keep the running variances well above zero.
    for (arma::vec& v : params.running_var) v = 0.5 + arma::randu<arma::vec>(v.n_elem);
    for (arma::vec& m : params.running_mean) m = arma::randn<arma::vec>(m.n_elem);
    x = arma::randn<arma::mat>(n_rows, 5);
    terms.offset = 0.1 * arma::randn<arma::mat>(n_rows, 3);
    terms.group_index.push_back(
        arma::conv_to<LevelIndex>::from(arma::randi<arma::ivec>(n_rows, arma::distr_param(-1, 2))));
    terms.group_index.push_back(arma::conv_to<LevelIndex>::from(
        arma::randi<arma::ivec>(n_rows - 50, arma::distr_param(0, 3))));
  }
};

TEST(BlockedPrediction, BlocksGiveTheOnePassOutputsBitForBit) {
  const arma::uword n_rows = 3 * kPredictionBlockRows + 123;  // the last block takes the 123
  const BlockedFixture f(n_rows);
  int blocks = 0;
  const arma::mat blocked =
      predict_in_blocks(f.params, f.x, f.options, f.terms, [&blocks] { ++blocks; });
  // The 123 extra rows join the third block instead of forming a fourth, so the callback runs
  // three times.
  EXPECT_EQ(blocks, 3);
  EXPECT_TRUE(same_matrix(blocked, forward_inference(f.params, f.x, f.options, f.terms)));
}

TEST(BlockedPrediction, TermsThatDoNotFitTheRowsFailAsInOnePass) {
  const BlockedFixture f(2 * kPredictionBlockRows);
  OutputTerms short_offset = f.terms;
  short_offset.offset.shed_row(0);
  OutputTerms long_levels = f.terms;
  // Only a level vector longer than the rows is an error; the fixture's shorter one is valid.
  long_levels.group_index[0].resize(f.x.n_rows + 1);
  for (const OutputTerms& terms : {short_offset, long_levels}) {
    EXPECT_THROW(predict_in_blocks(f.params, f.x, f.options, terms, [] {}), std::logic_error);
  }
}

TEST(BlockedPrediction, AThrowBeforeABlockAbandonsThePrediction) {
  const BlockedFixture f(3 * kPredictionBlockRows);
  int blocks = 0;
  const auto interrupt_second = [&blocks] {
    if (++blocks == 2) throw std::runtime_error("interrupted");
  };
  EXPECT_THROW(predict_in_blocks(f.params, f.x, f.options, f.terms, interrupt_second),
               std::runtime_error);
  // A count of 2 shows that the callback was not called again after its exception.
  EXPECT_EQ(blocks, 2);
}

}  // namespace
