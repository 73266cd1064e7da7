/*
 * Checks the learning rate returned for a zero-based epoch under the cosine, step and constant
 * schedules. Most expectations are factors of a base rate, tabulated per epoch and schedule name.
 * Names pass through schedule_from_name, where matching is case-sensitive and an unmatched name
 * behaves as constant.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "binding/mode_codes.h"
#include "training/schedule.h"

using namespace tessarok;

namespace {

struct ScheduleCase {
  const char* schedule;
  int epochs;
  std::vector<double> expected_factors;  // rate / base for e = 0, 1, ...
};

TEST(LearningRateSchedule, GivesTheDocumentedFactorPerEpoch) {
  // Cosine follows 0.5 * (1 + cos(pi * e / epochs)), so epoch 1 of 3 gives 0.5 * (1 + 0.5) = 0.75.
  // Step over 12 epochs halves at 5 and 10, not at every third of 4.
  const std::vector<ScheduleCase> cases = {
      {"cosine", 1, {1.0}},
      {"cosine", 2, {1.0, 0.5}},
      {"cosine", 3, {1.0, 0.75, 0.25}},
      {"step", 12, {1, 1, 1, 1, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25, 0.25}},
      {"constant", 3, {1.0, 1.0, 1.0}},
      {"Cosine", 3, {1.0, 1.0, 1.0}},
      {"COSINE", 3, {1.0, 1.0, 1.0}},
      {"Step", 12, std::vector<double>(12, 1.0)},
      {"", 2, {1.0, 1.0}},
  };
  const double base = 0.02;
  for (const ScheduleCase& c : cases) {
    for (int e = 0; e < c.epochs; ++e) {
      EXPECT_NEAR(learning_rate_for_epoch(base, schedule_from_name(c.schedule), e, c.epochs),
                  base * c.expected_factors[e], 1e-15)
          << c.schedule << " epochs " << c.epochs << " epoch " << e;
    }
  }
}

TEST(LearningRateSchedule, StepHalvesEveryThirdOfALongRun) {
  // 30 epochs: steps of 10.
  for (int e = 0; e < 30; ++e) {
    const double expected = e < 10 ? 1.0 : (e < 20 ? 0.5 : 0.25);
    EXPECT_EQ(learning_rate_for_epoch(1.0, LearningRateSchedule::step, e, 30), expected) << e;
  }
}

TEST(LearningRateSchedule, CosineKeepsTheLastEpochPositive) {
  const double last = learning_rate_for_epoch(1.0, LearningRateSchedule::cosine, 9, 10);
  // The divisor is the number of epochs, not one less, so the angle stops short of pi and the last
  // factor is about 0.024 instead of 0.
  EXPECT_EQ(last, 0.5 * (1.0 + std::cos(3.141592653589793 * 9 / 10)));
  EXPECT_GT(last, 0.0);
}

}  // namespace
