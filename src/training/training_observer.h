// What a training run reports to the code that started it, and the one thing it asks back.
//
// The driver knows nothing of the host: the R binding implements this interface to show a
// progress display and to let the user interrupt a long fit, and the standalone build and the
// C++ tests use the silent default or a fake. An observer may throw from any hook to abandon the
// run; the exception unwinds the driver like any other failure, so every object of the call is
// released before the host sees it.
#pragma once

namespace tessarok {

struct EpochReport {
  int epoch = 0;   // counted from 1
  int epochs = 0;  // the most the run may take
  double train_loss = 0.0;
  double valid_loss = 0.0;  // NaN when validation is off
  bool validation_on = false;
};

class TrainingObserver {
 public:
  virtual ~TrainingObserver() = default;
  // After every batch, and after each epoch's scoring of the validation rows: the points at
  // which a run can be stopped without leaving the parameters half updated.
  virtual void step_done() {}
  // After each epoch's losses are known, before the stopping rule is applied.
  virtual void epoch_done(const EpochReport& /* report */) {}
  // Once, when the epoch loop has ended without failure.
  virtual void run_done(int /* epochs_run */, int /* epochs */, int /* best_epoch */) {}
};

// An observer that does nothing, for runs that nobody watches.
inline TrainingObserver& silent_observer() {
  static TrainingObserver observer;
  return observer;
}

}  // namespace tessarok
