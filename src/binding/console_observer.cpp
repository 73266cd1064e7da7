#include "binding/console_observer.h"

#include <cli/progress.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace tessarok {

namespace {

// The numbers come first and the bar last, so that a narrow console cuts only the bar.
constexpr const char* kBarFormat =
    "{cli::pb_spin} epoch {cli::pb_current}/{cli::pb_total} | {cli::pb_status}| "
    "{cli::pb_elapsed}, ETA {cli::pb_eta} {cli::pb_bar}";
constexpr const char* kDoneFormat =
    "{cli::col_green(cli::symbol$tick)} {cli::pb_status}in {cli::pb_elapsed}";

Rcpp::List bar_config() {
  return Rcpp::List::create(
      Rcpp::Named("type") = "custom", Rcpp::Named("status") = "first epoch running",
      Rcpp::Named("format") = kBarFormat, Rcpp::Named("format_done") = kDoneFormat,
      Rcpp::Named("clear") = false,
      // The run decides when it is over (early stopping ends it before the total), and it
      // replaces the loss status with how it ended before terminating the bar.
      Rcpp::Named("auto_terminate") = false);
}

std::string format_loss(double loss) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", loss);
  return text;
}

// cli's updates evaluate R code, which may signal an error or the user's interrupt. Run them
// so that such a jump becomes a C++ exception that unwinds the training call first; the entry
// shell then resumes the jump.
template <typename Update>
void call_cli(Update update) {
  Rcpp::unwindProtect([&]() -> SEXP {
    update();
    return R_NilValue;
  });
}

}  // namespace

ConsoleObserver::ConsoleObserver(int epochs, bool show_progress) {
  if (show_progress && epochs > 0) {
    call_cli([&] { bar_ = cli_progress_bar(epochs, bar_config()); });
  }
}

void ConsoleObserver::abandon() {
  if (bar_.isNULL() || finished_) return;
  finished_ = true;
  call_cli([&] {
    cli_progress_set_clear(bar_, 1);
    cli_progress_done(bar_);
  });
}

void ConsoleObserver::step_done() {
  interrupts_.check();
  // Within long epochs the elapsed time and the spinner still move; cli says when it is due.
  if (!bar_.isNULL() && CLI_SHOULD_TICK) call_cli([&] { cli_progress_update(bar_, -1, 0, 0); });
}

void ConsoleObserver::epoch_done(const EpochReport& report) {
  interrupts_.check();
  validation_on_ = report.validation_on;
  if (bar_.isNULL()) return;
  std::string status = "train " + format_loss(report.train_loss);
  if (report.validation_on) status += " valid " + format_loss(report.valid_loss);
  call_cli([&] {
    cli_progress_set_status(bar_, status.c_str());
    cli_progress_set(bar_, report.epoch);
  });
}

void ConsoleObserver::run_done(int epochs_run, int epochs, int best_epoch) {
  if (bar_.isNULL()) return;
  std::string ending =
      epochs_run < epochs
          ? "Stopped early at epoch " + std::to_string(epochs_run) + "/" + std::to_string(epochs)
          : "Finished " + std::to_string(epochs_run) + "/" + std::to_string(epochs) + " epochs";
  if (validation_on_) ending += ", best epoch " + std::to_string(best_epoch);
  call_cli([&] {
    cli_progress_set_status(bar_, ending.c_str());
    cli_progress_set(bar_, epochs_run);
    cli_progress_done(bar_);
  });
  finished_ = true;
}

bool progress_requested() {
  const SEXP option = Rf_GetOption1(Rf_install("tessarok.progress"));
  return Rf_isLogical(option) && Rf_length(option) == 1 && LOGICAL(option)[0] == TRUE;
}

}  // namespace tessarok
