/*
 * Maps the integer codes and schedule names passed in from R to enum values, with a fallback for
 * unlisted ones.
 */
#include "binding/mode_codes.h"

#include <stdexcept>

namespace tessarok {

OutputKind output_kind_from_code(int code) {
  // Must come before the switch, whose default would otherwise turn NA into softmax.
  if (code == kMissingCode) {
    throw std::invalid_argument(
        "output_code must not be NA; give 0 (squared error), 1 (logistic), 2 (softmax), "
        "3 (survival) or 4 (Poisson)");
  }
  switch (code) {
    case 0:
      return OutputKind::squared_error;
    case 1:
      return OutputKind::logistic;
    case 3:
      return OutputKind::survival;
    case 4:
      return OutputKind::poisson;
    default:
      return OutputKind::softmax;
  }
}

// Unlike the output code, a missing code is not rejected here: it selects Cox.
SurvivalVariant survival_variant_from_code(int code) {
  return code == 1 ? SurvivalVariant::discrete_time : SurvivalVariant::cox;
}

LearningRateSchedule schedule_from_name(const std::string& name) {
  if (name == "cosine") return LearningRateSchedule::cosine;
  if (name == "step") return LearningRateSchedule::step;
  return LearningRateSchedule::constant;
}

}  // namespace tessarok
