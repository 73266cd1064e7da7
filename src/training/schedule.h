// Learning rate of each epoch.
#pragma once

namespace tessarok {

// The binding converts R's schedule name once ("cosine" and "step", exact and case-sensitive;
// any other text is constant).
enum class LearningRateSchedule { constant, cosine, step };

// The rate of epoch `epoch` (counted from 0) of a run of `epochs`.
double learning_rate_for_epoch(double base_rate, LearningRateSchedule schedule, int epoch,
                               int epochs);

}  // namespace tessarok
