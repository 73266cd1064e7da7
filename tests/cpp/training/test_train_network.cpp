/*
 * Runs train_network on small synthetic data and checks its loss histories, console output, row
 * weighting and observer calls. Some tests freeze the network so that losses can be computed by
 * hand, while others train for several epochs and compare two runs. Training draws from
 * Armadillo's global generator, so runs that are to be compared must each start from the same
 * seed, set immediately before the call. An observer is told of steps, epochs and the end of the
 * run, and can abandon training by throwing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "support/params_equal.h"
#include "training/row_split.h"
#include "training/train_network.h"

using namespace tessarok;

namespace {

// A network without hidden layers starts at zero weights and draws nothing at initialisation;
// with a zero learning rate it never moves, so every batch loss of squared error is the mean
// over the batch of y^2 and the batches can be replayed from the same seed.
TrainingConfig frozen_linear_config(int batch_size) {
  TrainingConfig config;
  config.network.output = OutputKind::squared_error;
  config.n_outputs = 1;
  config.epochs = 1;
  config.batch_size = batch_size;
  config.learning_rate = 0.0;
  return config;
}

TEST(TrainNetwork, EpochLossIsThePlainMeanOfTheBatchLosses) {
  arma::arma_rng::set_seed(3);
  const arma::mat x = arma::randn<arma::mat>(100, 2);
  // Targets from 1 to 100 all differ, so the loss depends on which rows share a batch.
  const arma::mat y = arma::regspace<arma::vec>(1, 100);

  arma::arma_rng::set_seed(7);
  // This replays the shuffle that training makes after the same seed; it matches only while that
  // shuffle is the first random draw of the run.
  const arma::uvec order = arma::shuffle(all_rows(100));
  double expected = 0.0;
  for (arma::uword start = 0; start < 100; start += 32) {
    // subvec includes its end index, hence the minus 1; the last batch covers positions 96 to 99.
    const arma::uvec batch = order.subvec(start, std::min<arma::uword>(start + 32, 100) - 1);
    expected += arma::mean(arma::square(y.elem(batch)));
  }
  expected /= 4.0;  // batches of 32, 32, 32 and 4 rows, each weighing the same

  arma::arma_rng::set_seed(7);
  std::ostringstream console;
  const TrainingResult result =
      train_network(x, y, arma::vec(), OutputTerms(), frozen_linear_config(32), console);
  EXPECT_NEAR(result.train_history(0), expected, 1e-9 * expected);
  // The mean over all rows is 3383.5. Requiring a gap from it shows that the small last batch
  // really weighs as much as a full one, so the check above can't pass by coincidence.
  EXPECT_GT(std::abs(result.train_history(0) - arma::mean(arma::square(arma::vec(y)))), 1.0);
  EXPECT_TRUE(console.str().empty());
}

TEST(TrainNetwork, ABatchLargerThanTheRowsIsOneBatch) {
  const arma::mat x(10, 1, arma::fill::ones);
  const arma::mat y = arma::regspace<arma::vec>(1, 10);
  std::ostringstream console;
  const TrainingResult result =
      train_network(x, y, arma::vec(), OutputTerms(), frozen_linear_config(1000), console);
  // The squares of 1 to 10 sum to 385, so the single batch has a loss of 38.5.
  EXPECT_DOUBLE_EQ(result.train_history(0), arma::mean(arma::square(arma::vec(y))));
}

TEST(TrainNetwork, ProgressLineFormat) {
  const arma::mat x(4, 1, arma::fill::ones);
  const arma::mat y(4, 1, arma::fill::value(0.5));
  TrainingConfig config = frozen_linear_config(4);
  config.verbose = true;
  config.validation_rows = {1, 2};
  std::ostringstream console;
  train_network(x, y, arma::vec(), OutputTerms(), config, console);
  // Predictions stay at 0, so both losses are 0.5 squared. The printed epoch counts from 0, unlike
  // the one in EpochReport.
  EXPECT_EQ(console.str(), "epoch 0 train 0.25 valid 0.25\n");
}

TEST(TrainNetwork, RowWeightsAreRescaledToMeanOne) {
  // Constant weights of 2 become weights of 1, so the run equals the unweighted one.
  arma::arma_rng::set_seed(3);
  const arma::mat x = arma::randn<arma::mat>(8, 2);
  const arma::mat y = arma::randn<arma::mat>(8, 1);
  TrainingConfig config = frozen_linear_config(3);
  // The rate must be nonzero here: with frozen weights, the comparison of the final parameters
  // would hold whatever the row weights did.
  config.learning_rate = 0.1;
  config.epochs = 3;
  std::ostringstream console;
  arma::arma_rng::set_seed(1);
  const TrainingResult plain = train_network(x, y, arma::vec(), OutputTerms(), config, console);
  // Reseeding gives both runs the same batches, leaving the row weights as the only difference
  // between them.
  arma::arma_rng::set_seed(1);
  const TrainingResult weighted =
      train_network(x, y, arma::vec(8, arma::fill::value(2.0)), OutputTerms(), config, console);
  EXPECT_TRUE(arma::approx_equal(plain.train_history, weighted.train_history, "absdiff", 1e-14));
  EXPECT_TRUE(
      arma::approx_equal(plain.params.weights[0], weighted.params.weights[0], "absdiff", 1e-14));
}

// Records what a run reports; optionally abandons it at a given step, as a user interrupt does.
class RecordingObserver : public TrainingObserver {
 public:
  // The default of -1 never matches, because the step counter starts at 0 and only grows.
  explicit RecordingObserver(int throw_at_step = -1) : throw_at_step_(throw_at_step) {}
  void step_done() override {
    // The counter goes up before the test, so steps includes the step at which the run is
    // abandoned.
    if (++steps == throw_at_step_) throw std::runtime_error("stopped by the observer");
  }
  void epoch_done(const EpochReport& report) override { epochs.push_back(report); }
  // The list stays empty until this call, which lets a test tell a finished run from an abandoned
  // one.
  void run_done(int run, int most, int best) override { ended = {run, most, best}; }

  int steps = 0;
  std::vector<EpochReport> epochs;
  std::vector<int> ended;

 private:
  int throw_at_step_;
};

TrainingConfig small_network_config() {
  TrainingConfig config;
  config.hidden_sizes = {4};
  // One rate is given for the one hidden layer.
  config.dropout_rates = arma::vec{0.2};
  config.n_outputs = 1;
  config.epochs = 5;
  config.batch_size = 32;
  config.learning_rate = 0.01;
  config.validation_rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 90 training rows: 3 batches
  return config;
}

TEST(TrainNetwork, TheObserverHearsEveryBatchAndEpochAndChangesNoResult) {
  arma::arma_rng::set_seed(3);
  const arma::mat x = arma::randn<arma::mat>(100, 3);
  const arma::mat y = arma::randn<arma::mat>(100, 1);
  std::ostringstream console;
  RecordingObserver observer;
  arma::arma_rng::set_seed(9);
  const TrainingResult watched =
      train_network(x, y, arma::vec(), OutputTerms(), small_network_config(), console, observer);
  arma::arma_rng::set_seed(9);
  const TrainingResult unwatched =
      train_network(x, y, arma::vec(), OutputTerms(), small_network_config(), console);

  // The comparison is exact, so an observer that disturbed the random stream or the arithmetic
  // would show up here.
  expect_same_params(watched.params, unwatched.params);
  EXPECT_EQ(observer.steps, 5 * (3 + 1));  // three batches and the validation rows per epoch
  ASSERT_EQ(observer.epochs.size(), 5u);
  for (int e = 0; e < 5; ++e) {
    const EpochReport& report = observer.epochs[e];
    EXPECT_EQ(report.epoch, e + 1);
    EXPECT_EQ(report.epochs, 5);
    EXPECT_TRUE(report.validation_on);
    // Reported losses must equal the stored histories exactly; the report's epoch counts from 1
    // while the history index counts from 0.
    EXPECT_EQ(report.train_loss, watched.train_history(e));
    EXPECT_EQ(report.valid_loss, watched.valid_history(e));
  }
  // The run reports the epochs completed, the most it could have run and the best epoch, in that
  // order.
  EXPECT_EQ(observer.ended, (std::vector<int>{5, 5, watched.best_epoch}));
}

TEST(TrainNetwork, AnObserverThatThrowsAbandonsTheRunAtThatStep) {
  arma::arma_rng::set_seed(3);
  const arma::mat x = arma::randn<arma::mat>(100, 3);
  const arma::mat y = arma::randn<arma::mat>(100, 1);
  std::ostringstream console;
  // Each epoch takes four steps, three batches and one validation pass, so step 5 opens the second
  // epoch and step 6 is its second batch.
  RecordingObserver observer(6);  // the second batch of the second epoch
  EXPECT_THROW(
      train_network(x, y, arma::vec(), OutputTerms(), small_network_config(), console, observer),
      std::runtime_error);
  EXPECT_EQ(observer.steps, 6);
  // Only the first epoch was completed and reported, and the exception leaves before run_done is
  // called.
  EXPECT_EQ(observer.epochs.size(), 1u);
  EXPECT_TRUE(observer.ended.empty());
}

}  // namespace
