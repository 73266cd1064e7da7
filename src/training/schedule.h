// Learning rate of each epoch.
#pragma once

#include <string>

namespace tessarok {

// "cosine" and "step" (exact, case-sensitive) select a schedule; any other text keeps the rate
// constant. `epoch` counts from 0.
double learning_rate_for_epoch(double base_rate, const std::string& schedule, int epoch, int epochs);

}  // namespace tessarok
