#include "binding/user_interrupt.h"

#include <Rcpp.h>

namespace tessarok {

void UserInterruptPoll::check() {
  const auto now = std::chrono::steady_clock::now();
  if (now - last_asked_ < interval) return;
  last_asked_ = now;
  // R_CheckUserInterrupt() runs inside R_ToplevelExec, so a pending interrupt ends that inner
  // context instead of jumping over ours; Rcpp then throws its interrupt exception.
  try {
    Rcpp::checkUserInterrupt();
  } catch (const Rcpp::internal::InterruptedException&) {
    interrupted_ = true;
    throw;
  }
}

}  // namespace tessarok
