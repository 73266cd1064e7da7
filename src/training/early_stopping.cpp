/*
 * Keeps the validation record of a run in one state object: each scored epoch updates it before
 * the stopping rule reads it, and after the last epoch it settles which parameters and epoch
 * number are reported.
 */
#include "training/early_stopping.h"

namespace tessarok {

void record_validation_loss(EarlyStopState& state, int epoch, double valid_loss, double min_delta,
                            const MLPParams& evaluated) {
  // Strict and written so that a NaN on either side is never an improvement.
  if (state.best_loss - min_delta > valid_loss) {
    state.best_epoch = epoch + 1;
    state.best_params = evaluated;
    state.epochs_without_improvement = 0;
    state.best_loss = valid_loss;
    state.has_best = true;
  } else {
    // best_loss stays put here, so small gains add up: from 0.50 with min_delta 0.01, a loss of
    // 0.495 counts as no improvement but a later 0.485 does.
    ++state.epochs_without_improvement;
  }
}

bool should_stop(const EarlyStopState& state, int epoch, bool early_stopping, int min_epochs,
                 int patience) {
  return early_stopping && epoch + 1 >= min_epochs && state.epochs_without_improvement >= patience;
}

const MLPParams& returned_params(const EarlyStopState& state, bool validation_on, bool averaging,
                                 const MLPParams& trained, const MLPParams& averaged) {
  if (validation_on && state.has_best) return state.best_params;
  return averaging ? averaged : trained;
}

int reported_best_epoch(const EarlyStopState& state) {
  return state.has_best ? state.best_epoch : state.epochs_run;
}

}  // namespace tessarok
