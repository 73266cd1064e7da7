/*
 * Exercises the early-stopping rule without training a network, by feeding it hand-written
 * validation losses. record_validation_loss updates the state with a loss and its parameters,
 * should_stop then decides whether to go on, and returned_params picks the snapshot, trained or
 * averaged set at the end. Each parameter set is a single 1x1 weight whose value identifies it, so
 * a test can tell which one came back. Epoch indices passed in count from 0, while reported epochs
 * count from 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "training/early_stopping.h"

using namespace tessarok;

namespace {

// Only weights[0] is filled; the value serves as a label that survives copying.
MLPParams marked(double value) {
  MLPParams params;
  params.weights.push_back(arma::mat(1, 1, arma::fill::value(value)));
  return params;
}

struct StopOutcome {
  int epochs_run = 0;
  int best_epoch = 0;
  double returned_mark = 0.0;
};

// Feeds a fixed sequence of validation losses through the end-of-epoch rule and the stopping
// decision, as the training loop does; the evaluated parameters of epoch e carry the mark e + 1.
StopOutcome run_losses(const std::vector<double>& losses, double min_delta, int patience,
                       int min_epochs, bool early_stopping) {
  EarlyStopState state;
  for (int e = 0; e < static_cast<int>(losses.size()); ++e) {
    state.epochs_run = e + 1;
    record_validation_loss(state, e, losses[e], min_delta, marked(e + 1));
    // Stopping is decided after the loss is recorded, so epochs_run includes the epoch that
    // triggered the stop.
    if (should_stop(state, e, early_stopping, min_epochs, patience)) break;
  }
  // Negative marks can't collide with snapshot marks, which start at 1.
  const MLPParams trained = marked(-1.0);
  const MLPParams averaged = marked(-2.0);
  StopOutcome run;
  run.epochs_run = state.epochs_run;
  run.best_epoch = reported_best_epoch(state);
  run.returned_mark = returned_params(state, true, false, trained, averaged).weights[0](0, 0);
  return run;
}

TEST(EarlyStopping, StopsAfterPatienceEpochsWithoutImprovement) {
  // The best loss, 0.9, comes at epoch 2; 0.95 and 0.96 use up a patience of 2, so the run ends at
  // epoch 4 and never sees 0.5.
  const StopOutcome run = run_losses({1.0, 0.9, 0.95, 0.96, 0.5, 0.4}, 0.0, 2, 1, true);
  EXPECT_EQ(run.epochs_run, 4);
  EXPECT_EQ(run.best_epoch, 2);
  EXPECT_EQ(run.returned_mark, 2.0);  // the snapshot taken at epoch 2
}

TEST(EarlyStopping, WaitsForMinEpochs) {
  std::vector<double> losses = {1.0, 0.9, 0.95, 0.96};
  losses.resize(12, 0.97);
  // Patience is already used up at epoch 4, but no stop is allowed before epoch 10; the padding to
  // 12 losses shows that the run ends there and not for lack of input.
  const StopOutcome run = run_losses(losses, 0.0, 2, 10, true);
  EXPECT_EQ(run.epochs_run, 10);
  EXPECT_EQ(run.best_epoch, 2);
}

TEST(EarlyStopping, WithoutEarlyStoppingRunsAllEpochsButReturnsTheBest) {
  // With a patience of 1 the run would end at epoch 3 if early stopping were on.
  const StopOutcome run = run_losses({1.0, 0.9, 0.95, 0.96, 0.97}, 0.0, 1, 1, false);
  EXPECT_EQ(run.epochs_run, 5);
  EXPECT_EQ(run.best_epoch, 2);
  EXPECT_EQ(run.returned_mark, 2.0);
}

TEST(EarlyStopping, MinDeltaDecidesWhatCountsAsImprovement) {
  // 0.95 is not below 1.0 - 0.1, 0.85 is.
  const StopOutcome run = run_losses({1.0, 0.95, 0.85}, 0.1, 10, 1, true);
  EXPECT_EQ(run.best_epoch, 3);
  EarlyStopState state;
  record_validation_loss(state, 0, 1.0, 0.1, marked(1));
  record_validation_loss(state, 1, 0.95, 0.1, marked(2));
  EXPECT_EQ(state.best_epoch, 1);
  EXPECT_EQ(state.epochs_without_improvement, 1);
}

TEST(EarlyStopping, NaNLossesNeverImproveAndFallBackToTrainedOrAveraged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with NaN are false, so both epochs count as no improvement and patience runs out
  // at epoch 2. With no best recorded, the reported best epoch is the last one run.
  const StopOutcome run = run_losses({nan, nan, nan, nan}, 0.0, 2, 1, true);
  EXPECT_EQ(run.epochs_run, 2);
  EXPECT_EQ(run.best_epoch, 2);
  EXPECT_EQ(run.returned_mark, -1.0);

  EarlyStopState state;
  state.epochs_run = 3;
  const MLPParams trained = marked(-1.0), averaged = marked(-2.0);
  // Without a snapshot, the third argument chooses between the averaged and the trained set.
  EXPECT_EQ(returned_params(state, false, true, trained, averaged).weights[0](0, 0), -2.0);
  EXPECT_EQ(returned_params(state, false, false, trained, averaged).weights[0](0, 0), -1.0);
  EXPECT_EQ(reported_best_epoch(state), 3);
}

TEST(EarlyStopping, NonFiniteMinDelta) {
  EarlyStopState never;
  // No loss can fall below a threshold lowered by infinity, and a NaN threshold makes the
  // comparison false, so even the first loss is not taken as a best.
  record_validation_loss(never, 0, 0.5, std::numeric_limits<double>::infinity(), marked(1));
  record_validation_loss(never, 1, 0.1, std::numeric_limits<double>::quiet_NaN(), marked(2));
  EXPECT_FALSE(never.has_best);

  EarlyStopState always;
  record_validation_loss(always, 0, 0.5, -std::numeric_limits<double>::infinity(), marked(1));
  // Subtracting minus infinity raises the threshold to infinity, so 7.0 replaces the lower 0.5.
  record_validation_loss(always, 1, 7.0, -std::numeric_limits<double>::infinity(), marked(2));
  EXPECT_EQ(always.best_epoch, 2);
}

TEST(EarlyStopping, NonPositivePatienceStopsAtMinEpochs) {
  // Every loss here improves on the last, yet a patience of 0 still ends the run as soon as three
  // epochs are done.
  const StopOutcome run = run_losses({1.0, 0.9, 0.8, 0.7, 0.6}, 0.0, 0, 3, true);
  EXPECT_EQ(run.epochs_run, 3);
  EXPECT_EQ(run.best_epoch, 3);
}

}  // namespace
