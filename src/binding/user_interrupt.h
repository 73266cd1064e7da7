// Lets the user stop a long native computation with Ctrl-C (Esc, SIGINT) without R's usual
// longjmp, which would skip the destructors of every C++ object of the call.
#pragma once

#include <chrono>

namespace tessarok {

class UserInterruptPoll {
 public:
  // Throws Rcpp's interrupt exception when an interrupt is pending. R is asked at most every
  // `interval`; in between a call costs one clock read, so it can sit in the innermost loop
  // that still runs between complete steps. The entry shell catches the exception after the
  // C++ frames have unwound and only then hands the interrupt to R.
  void check();

  // Whether check() has thrown: R then has started a new line on the console.
  bool interrupted() const { return interrupted_; }

 private:
  static constexpr std::chrono::milliseconds interval{50};
  std::chrono::steady_clock::time_point last_asked_ = std::chrono::steady_clock::now();
  bool interrupted_ = false;
};

}  // namespace tessarok
