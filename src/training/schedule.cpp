#include "training/schedule.h"

#include <algorithm>
#include <cmath>

namespace tessarok {

double learning_rate_for_epoch(double base_rate, LearningRateSchedule schedule, int epoch,
                               int epochs) {
  switch (schedule) {
    case LearningRateSchedule::cosine: {
      const double pi = 3.141592653589793;
      // Dividing by at least 2 keeps a single-epoch run at the base rate and never reaches zero.
      return base_rate * 0.5 * (1.0 + std::cos(pi * epoch / std::max(epochs, 2)));
    }
    case LearningRateSchedule::step: {
      const int step_length = std::max(5, epochs / 3);
      return base_rate * std::pow(0.5, epoch / step_length);
    }
    case LearningRateSchedule::constant:
      break;
  }
  return base_rate;
}

}  // namespace tessarok
