#include "binding/console_observer.h"

#include <cli/progress.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>

namespace tessarok {

namespace {

// The finished bar of a single network stays on the screen and says how the run ended; the
// bars of an ensemble's members are cleared, and R closes the fit with one line for all.
constexpr const char* kDoneFormat = "{cli::col_green(cli::symbol$tick)} {cli::pb_status}";

// The numbers come first and the bar last, so that a narrow console cuts only the bar.
Rcpp::List bar_config(const FitPosition& position, const std::string& status) {
  const std::string member = position.members > 1
                                 ? "network " + std::to_string(position.member) + "/" +
                                       std::to_string(position.members) + " | "
                                 : "";
  const std::string format = "{cli::pb_spin} " + member +
                             "epoch {cli::pb_current}/{cli::pb_total} | {cli::pb_status}"
                             "{cli::pb_bar}";
  return Rcpp::List::create(
      Rcpp::Named("type") = "custom", Rcpp::Named("status") = status,
      Rcpp::Named("format") = format, Rcpp::Named("format_done") = kDoneFormat,
      Rcpp::Named("clear") = position.members > 1,
      // The run decides when it is over (early stopping ends it before the total), and it
      // replaces the loss status with how it ended before terminating the bar.
      Rcpp::Named("auto_terminate") = false,
      // The bar is created only once the fit has run past cli's delay: cli shows it at once.
      Rcpp::Named("show_after") = 0.0);
}

std::string format_loss(double loss) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", loss);
  return text;
}

bool is_number(SEXP value) {
  return (TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP) && Rf_length(value) == 1 &&
         !ISNA(Rf_asReal(value));
}

// R's record of the fit, which R puts in the option "tessarok.progress_fit" around each
// member's call (R/progress.R): which member runs, how many there are, when the fit started
// and the seconds each earlier member took. Without a well-formed record the run is a fit of
// its own.
FitContext fit_context() {
  FitContext context;
  const SEXP show_after = Rf_GetOption1(Rf_install("cli.progress_show_after"));
  if (is_number(show_after)) context.show_after = Rf_asReal(show_after);
  const SEXP record = Rf_GetOption1(Rf_install("tessarok.progress_fit"));
  if (!Rf_isEnvironment(record)) return context;
  const auto field = [record](const char* name) {
    return Rf_findVarInFrame(record, Rf_install(name));
  };
  const SEXP member = field("member"), members = field("members"), started = field("started");
  const SEXP seconds = field("seconds");
  if (!is_number(member) || !is_number(members) || !is_number(started) ||
      TYPEOF(seconds) != REALSXP) {
    return context;
  }
  const int index = Rf_asInteger(member), count = Rf_asInteger(members);
  if (index < 1 || index > count) return context;
  context.position = {index, count,
                      std::accumulate(REAL(seconds), REAL(seconds) + Rf_xlength(seconds), 0.0)};
  context.started = Rf_asReal(started);
  context.record = record;
  return context;
}

// R takes Ctrl-C by starting a new line, under the bar; cli would clear that empty line and
// leave the bar. Where the console obeys ANSI codes (as cli clears a line), go back up to it.
void return_to_bar_line() {
  const Rcpp::Environment cli = Rcpp::Environment::namespace_env("cli");
  const Rcpp::Function is_ansi_tty = cli["is_ansi_tty"];
  if (!Rcpp::as<bool>(is_ansi_tty())) return;
  const Rcpp::Function output = cli["cli_output_connection"];
  const Rcpp::Function cat("cat");
  cat("\033[1A", Rcpp::Named("file") = output());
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

ConsoleObserver::ConsoleObserver(int epochs, bool show_progress)
    : context_(fit_context()), epochs_(epochs), show_progress_(show_progress && epochs > 0) {
  if (!show_progress_) return;
  // Starts cli's timer, which says when an update is due, before any bar exists.
  cli_progress_init_timer();
  show_bar_when_due();
}

double ConsoleObserver::member_seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - member_start_).count();
}

double ConsoleObserver::fit_seconds() const {
  if (ISNA(context_.started)) return member_seconds();
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  return std::max(now - context_.started, member_seconds());
}

void ConsoleObserver::show_bar_when_due() {
  if (!bar_.isNULL() || finished_ || fit_seconds() < context_.show_after) return;
  call_cli([&] {
    bar_ = cli_progress_bar(epochs_, bar_config(context_.position, status_text()));
    if (!context_.record.isNULL()) {
      Rcpp::LogicalVector shown = Rcpp::LogicalVector::create(true);
      Rf_defineVar(Rf_install("shown"), shown, context_.record);
    }
  });
  update_bar(epochs_done_);
}

std::string ConsoleObserver::status_text() const {
  const double left = fit_seconds_left(context_.position, epochs_done_, epochs_, member_seconds());
  return losses_ + " | " + elapsed_text(fit_seconds()) + ", ETA " + eta_text(left);
}

void ConsoleObserver::refresh_status() {
  const std::string status = status_text();
  call_cli([&] { cli_progress_set_status(bar_, status.c_str()); });
}

void ConsoleObserver::update_bar(int current) {
  if (CLI_SHOULD_TICK) drawn_ = true;
  call_cli([&] { cli_progress_set(bar_, current); });
}

void ConsoleObserver::abandon() {
  if (bar_.isNULL() || finished_) return;
  finished_ = true;
  call_cli([&] {
    if (drawn_ && interrupts_.interrupted()) return_to_bar_line();
    cli_progress_set_clear(bar_, 1);
    cli_progress_done(bar_);
  });
}

void ConsoleObserver::step_done() {
  interrupts_.check();
  // Within long epochs the elapsed time, the ETA and the spinner still move; cli says when an
  // update is due.
  if (!show_progress_ || !CLI_SHOULD_TICK) return;
  show_bar_when_due();
  if (bar_.isNULL()) return;
  refresh_status();
  update_bar(epochs_done_);
}

void ConsoleObserver::epoch_done(const EpochReport& report) {
  interrupts_.check();
  validation_on_ = report.validation_on;
  epochs_done_ = report.epoch;
  if (!show_progress_) return;
  losses_ = "train " + format_loss(report.train_loss);
  if (report.validation_on) losses_ += " valid " + format_loss(report.valid_loss);
  show_bar_when_due();
  if (bar_.isNULL()) return;
  refresh_status();
  update_bar(report.epoch);
}

void ConsoleObserver::run_done(int epochs_run, int epochs, int best_epoch) {
  if (bar_.isNULL() || finished_) return;
  finished_ = true;
  if (several_members()) {
    call_cli([&] { cli_progress_done(bar_); });
    return;
  }
  std::string ending =
      epochs_run < epochs
          ? "Stopped early at epoch " + std::to_string(epochs_run) + "/" + std::to_string(epochs)
          : "Finished " + std::to_string(epochs_run) + "/" + std::to_string(epochs) + " epochs";
  if (validation_on_) ending += ", best epoch " + std::to_string(best_epoch);
  ending += " in " + elapsed_text(fit_seconds());
  call_cli([&] {
    cli_progress_set_status(bar_, ending.c_str());
    cli_progress_set(bar_, epochs_run);
    cli_progress_done(bar_);
  });
}

bool progress_requested() {
  const SEXP option = Rf_GetOption1(Rf_install("tessarok.progress"));
  return Rf_isLogical(option) && Rf_length(option) == 1 && LOGICAL(option)[0] == TRUE;
}

}  // namespace tessarok
