// Best-epoch tracking, the stopping rule and the choice of the parameters a run returns.
#pragma once

#include <limits>

#include "model/mlp_params.h"

namespace tessarok {

struct EarlyStopState {
  double best_loss = std::numeric_limits<double>::infinity();
  int best_epoch = 0;  // counted from 1
  int epochs_without_improvement = 0;
  bool has_best = false;
  MLPParams best_params;
  int epochs_run = 0;
};

// Records the validation loss of epoch `epoch` (0-based); an improvement snapshots `evaluated`.
void record_validation_loss(EarlyStopState& state, int epoch, double valid_loss, double min_delta,
                            const MLPParams& evaluated);

// Whether training stops after epoch `epoch` (0-based); only asked when validation is on.
bool should_stop(const EarlyStopState& state, int epoch, bool early_stopping, int min_epochs,
                 int patience);

// The best snapshot when validation improved at least once, else the averaged parameters when
// averaging is on, else the trained ones.
const MLPParams& returned_params(const EarlyStopState& state, bool validation_on, bool averaging,
                                 const MLPParams& trained, const MLPParams& averaged);

// The best epoch, or the number of epochs run when validation never improved.
int reported_best_epoch(const EarlyStopState& state);

}  // namespace tessarok
