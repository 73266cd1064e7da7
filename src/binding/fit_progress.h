// What the console's progress display says about a whole fit, which may train several networks
// one after another: how long is left, and times in words. Plain C++, so that the C++ tests
// check the arithmetic and the wording.
#pragma once

#include <string>

namespace tessarok {

// Where one training run stands within its fit.
struct FitPosition {
  int member = 1;  // counted from 1
  int members = 1;
  double earlier_seconds = 0.0;  // what the members before this one took, together
};

// Seconds until the whole fit ends: the current member's remaining epochs at its own pace, then
// each member still to come at the mean time of those already done, or, while the first runs,
// at the time the first is heading for. Early stopping only shortens runs, so this is an upper
// bound. `member_seconds` is the time the current member has run, `epochs_done` of `epochs`.
// NaN while nothing is known yet: the first member before its first epoch.
double fit_seconds_left(const FitPosition& position, int epochs_done, int epochs,
                        double member_seconds);

// An elapsed time as cli writes it: "400ms", "5.7s", "2m 5.4s", "1h 1m 40s".
std::string elapsed_text(double seconds);

// A remaining time in its largest unit, as cli writes an ETA: "6s", "2m", "1h", "3d"; "?" when
// it is not known (NaN).
std::string eta_text(double seconds);

}  // namespace tessarok
