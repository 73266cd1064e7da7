// The R console's view of a training run: Ctrl-C stops it, and a cli progress bar shows how far
// the fit has got when the caller asked for one. A fit may train several networks one after
// another, each in its own run; the bar then speaks for the whole fit.
#pragma once

#include <Rcpp.h>

#include <chrono>
#include <string>

#include "binding/fit_progress.h"
#include "binding/user_interrupt.h"
#include "training/training_observer.h"

namespace tessarok {

// What a run learns of its fit from R: its place among the fit's networks, when the fit started
// and how long cli waits before it shows a bar. A single network is a fit of one.
struct FitContext {
  FitPosition position;
  double started = NA_REAL;  // in seconds since 1970, as R's Sys.time(); NA: when the run began
  double show_after = 2.0;
  Rcpp::RObject record;  // the fit's record, told when a bar is shown; R_NilValue if none
};

class ConsoleObserver : public TrainingObserver {
 public:
  // `show_progress`: draw a progress bar once the fit has run for longer than cli's usual delay
  // (the option cli.progress_show_after). The caller chooses it through the R option read by
  // `progress_requested()`, since the training routine's arguments are fixed; for the same
  // reason the run learns its place in the fit from the option read by `fit_context()`
  // (console_observer.cpp).
  ConsoleObserver(int epochs, bool show_progress);

  // Takes the bar off the screen after a failed or interrupted run, so that R's message stands
  // alone. Call it from the handler of the run's exception, not from a destructor: cli runs R
  // code, which may itself raise a condition.
  void abandon();

  void step_done() override;
  void epoch_done(const EpochReport& report) override;
  void run_done(int epochs_run, int epochs, int best_epoch) override;

 private:
  bool several_members() const { return context_.position.members > 1; }
  double member_seconds() const;
  double fit_seconds() const;
  // Creates the bar once the fit has run past cli's delay; from then on every member's bar
  // appears at once, so the display does not blink out between members.
  void show_bar_when_due();
  // The latest losses, then the fit's elapsed time and ETA, which cli cannot know.
  std::string status_text() const;
  void refresh_status();
  // Moves the bar to `current` epochs; cli draws it when its timer says an update is due.
  void update_bar(int current);

  UserInterruptPoll interrupts_;
  FitContext context_;
  int epochs_;
  bool show_progress_;
  std::chrono::steady_clock::time_point member_start_ = std::chrono::steady_clock::now();
  Rcpp::RObject bar_;   // R_NilValue until the bar is created
  bool drawn_ = false;  // whether cli has put the bar on the console yet
  std::string losses_ = "first epoch running";
  int epochs_done_ = 0;
  bool validation_on_ = false;
  bool finished_ = false;
};

// Whether the R option "tessarok.progress" is TRUE for this call.
bool progress_requested();

}  // namespace tessarok
