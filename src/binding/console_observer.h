// The R console's view of a training run: Ctrl-C stops it, and a cli progress bar shows how far
// it has got when the caller asked for one.
#pragma once

#include <Rcpp.h>

#include "training/training_observer.h"
#include "binding/user_interrupt.h"

namespace tessarok {

class ConsoleObserver : public TrainingObserver {
 public:
  // `show_progress`: draw a progress bar (cli shows it only once a fit has run for longer than
  // its usual delay). The caller chooses it through the R option read by
  // `progress_requested()`, since the training routine's arguments are fixed.
  ConsoleObserver(int epochs, bool show_progress);

  // Takes the bar off the screen after a failed or interrupted run, so that R's message stands
  // alone. Call it from the handler of the run's exception, not from a destructor: cli runs R
  // code, which may itself raise a condition.
  void abandon();

  void step_done() override;
  void epoch_done(const EpochReport& report) override;
  void run_done(int epochs_run, int epochs, int best_epoch) override;

 private:
  UserInterruptPoll interrupts_;
  Rcpp::RObject bar_;  // R_NilValue when no bar is drawn
  bool validation_on_ = false;
  bool finished_ = false;
};

// Whether the R option "tessarok.progress" is TRUE for this call.
bool progress_requested();

}  // namespace tessarok
