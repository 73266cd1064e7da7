#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "binding/fit_progress.h"

using namespace tessarok;

namespace {

struct TimeLeftCase {
  const char* what;
  FitPosition position;
  int epochs_done;
  double member_seconds;
  double expected;
};

TEST(FitProgress, TimeLeftAddsTheCurrentMembersEpochsAndTheMembersToCome) {
  // 100 epochs per member throughout.
  const std::vector<TimeLeftCase> cases = {
      // 20 epochs in 10 s: 0.5 s an epoch, 80 left = 40 s, and two more members of 50 s.
      {"first of three", {1, 3, 0.0}, 20, 10.0, 40.0 + 2 * 50.0},
      // Members 1 and 2 took 30 s and 50 s: 40 s each to come; 10 epochs in 2 s leave 18 s.
      {"third of four", {3, 4, 80.0}, 10, 2.0, 18.0 + 40.0},
      // The earlier member's time, not this one's pace, prices the members to come.
      {"second of three", {2, 3, 60.0}, 50, 5.0, 5.0 + 60.0},
      {"last of three", {3, 3, 90.0}, 25, 10.0, 30.0},
      {"single network", {1, 1, 0.0}, 40, 8.0, 12.0},
      {"every epoch run", {3, 3, 90.0}, 100, 44.0, 0.0},
      // Before its first epoch a member is expected to take as long as the earlier ones.
      {"second before its first epoch", {2, 3, 60.0}, 0, 15.0, 45.0 + 60.0},
      {"past the earlier members' time", {2, 2, 60.0}, 0, 75.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(fit_seconds_left(c.position, c.epochs_done, 100, c.member_seconds), c.expected)
        << c.what;
  }
}

TEST(FitProgress, TimeLeftIsUnknownUntilTheFirstMemberEndsAnEpoch) {
  EXPECT_TRUE(std::isnan(fit_seconds_left({1, 3, 0.0}, 0, 100, 4.0)));
  EXPECT_TRUE(std::isnan(fit_seconds_left({1, 1, 0.0}, 0, 100, 4.0)));
}

TEST(FitProgress, TimesAreWrittenAsCliWritesThem) {
  const std::vector<std::pair<double, std::string>> elapsed = {
      {0.0, "0ms"},        {0.4, "400ms"},        {1.2, "1.2s"},
      {59.6, "59.6s"},     {61.0, "1m 1s"},       {120.0, "2m"},
      {125.44, "2m 5.4s"}, {3700.0, "1h 1m 40s"}, {90061.2, "1d 1h 1m 1.2s"}};
  for (const auto& [seconds, text] : elapsed) EXPECT_EQ(elapsed_text(seconds), text) << seconds;

  const std::vector<std::pair<double, std::string>> eta = {
      {0.2, "0s"},    {5.6, "6s"},      {49.0, "49s"},   {50.0, "1m"}, {2999.0, "50m"},
      {3000.0, "1h"}, {64799.0, "18h"}, {64800.0, "1d"}, {NAN, "?"}};
  for (const auto& [seconds, text] : eta) EXPECT_EQ(eta_text(seconds), text) << seconds;
}

}  // namespace
