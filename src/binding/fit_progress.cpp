/*
 * Estimates the seconds left in a whole fit and words elapsed and remaining times for display. The
 * functions share no state; an unknown estimate passes as NaN from fit_seconds_left to eta_text,
 * which prints a question mark.
 */
#include "binding/fit_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tessarok {

double fit_seconds_left(const FitPosition& position, int epochs_done, int epochs,
                        double member_seconds) {
  const int earlier = position.member - 1;
  const int later = position.members - position.member;
  // Stays zero for the first member, avoiding a division by zero; the branches below then replace
  // it or return NaN.
  const double mean_earlier = earlier > 0 ? position.earlier_seconds / earlier : 0.0;
  double current_left = 0.0;
  double per_later_member = mean_earlier;
  // Member 3 of 5, with 40 s spent earlier and 5 of 10 epochs done in 8 s: 1.6 s per epoch leaves
  // 8 s, and two later members at 20 s bring the total to 48 s.
  if (epochs_done > 0) {
    const double per_epoch = member_seconds / epochs_done;
    current_left = per_epoch * (epochs - epochs_done);
    if (earlier == 0) per_later_member = per_epoch * epochs;
  } else if (earlier > 0) {
    // Before its first epoch a member's own pace is unknown: it is expected to take as long as
    // the earlier ones did.
    current_left = std::max(0.0, mean_earlier - member_seconds);
  } else {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return current_left + later * per_later_member;
}

std::string elapsed_text(double seconds) {
  char text[64];
  if (seconds < 1.0) {
    std::snprintf(text, sizeof text, "%.0fms", std::ceil(std::max(0.0, seconds) * 1000.0));
    return text;
  }
  const long whole_minutes = static_cast<long>(seconds / 60.0);
  const double rest = std::round((seconds - 60.0 * whole_minutes) * 10.0) / 10.0;
  const long days = whole_minutes / (24 * 60);
  const long hours = whole_minutes / 60 % 24;
  const long minutes = whole_minutes % 60;
  std::string out;
  auto piece = [&out](const std::string& value) { out += (out.empty() ? "" : " ") + value; };
  if (days) piece(std::to_string(days) + "d");
  if (hours) piece(std::to_string(hours) + "h");
  if (minutes) piece(std::to_string(minutes) + "m");
  // A zero rest is left out, so 60 s reads 1m. The text is still never empty: without whole
  // minutes the rest is at least 1.
  if (rest > 0) {
    std::snprintf(text, sizeof text, "%gs", rest);
    piece(text);
  }
  return out;
}

std::string eta_text(double seconds) {
  if (std::isnan(seconds)) return "?";
  // cli's steps: seconds below 50 s, minutes below 50 min, hours below 18 h, then days.
  const double minutes = seconds / 60.0, hours = minutes / 60.0, days = hours / 24.0;
  char text[32];
  // Each switch to a larger unit comes where rounding already gives at least 1: 50 s is 0.83 min
  // and prints 1m, not 0m.
  if (seconds < 50.0) {
    std::snprintf(text, sizeof text, "%.0fs", std::round(std::max(0.0, seconds)));
  } else if (minutes < 50.0) {
    std::snprintf(text, sizeof text, "%.0fm", std::round(minutes));
  } else if (hours < 18.0) {
    std::snprintf(text, sizeof text, "%.0fh", std::round(hours));
  } else {
    std::snprintf(text, sizeof text, "%.0fd", std::round(days));
  }
  return text;
}

}  // namespace tessarok
