/*
 * Checks how integer codes become output kinds and survival variants, including what happens to
 * codes outside the listed ones and to the missing code.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "binding/mode_codes.h"

using namespace tessarok;

namespace {

TEST(ModeCodes, OutputCodesMapToTheirKindAndUnlistedCodesToSoftmax) {
  const std::vector<std::pair<int, OutputKind>> cases = {
      {0, OutputKind::squared_error}, {1, OutputKind::logistic}, {2, OutputKind::softmax},
      {3, OutputKind::survival},      {4, OutputKind::poisson},  {5, OutputKind::softmax},
      {-1, OutputKind::softmax}};
  for (const auto& [code, kind] : cases) EXPECT_EQ(output_kind_from_code(code), kind) << code;
}

TEST(ModeCodes, AMissingOutputCodeIsRefusedNotTakenForSoftmax) {
  EXPECT_THROW(output_kind_from_code(kMissingCode), std::invalid_argument);
  // The neighbouring integer still maps to softmax, which shows that the refusal is for one exact
  // value and not for a range of very low codes.
  EXPECT_EQ(output_kind_from_code(kMissingCode + 1), OutputKind::softmax);
}

TEST(ModeCodes, OnlySurvivalCodeOneIsDiscreteTime) {
  EXPECT_EQ(survival_variant_from_code(1), SurvivalVariant::discrete_time);
  for (int code : {0, 2, -1}) EXPECT_EQ(survival_variant_from_code(code), SurvivalVariant::cox);
}

}  // namespace
