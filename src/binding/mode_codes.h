// The R layer's codes for the output, the survival objective and the learning-rate schedule,
// turned into the core's named modes once, at the entry. Plain C++, so the C++ tests check the
// fallbacks too.
#pragma once

#include <limits>
#include <string>

#include "model/network_options.h"
#include "objectives/objective.h"
#include "training/schedule.h"

namespace tessarok {

// R's NA_integer_, which R passes for a missing code.
constexpr int kMissingCode = std::numeric_limits<int>::min();

// 0 squared error, 1 logistic, 3 survival, 4 Poisson; 2 and every unlisted code softmax. A missing
// code (NA) throws std::invalid_argument rather than choosing softmax for the caller.
OutputKind output_kind_from_code(int code);

// 1 the discrete-time objective; any other code Cox.
SurvivalVariant survival_variant_from_code(int code);

// "cosine" or "step" exactly; any other name (case differs, empty) a constant rate.
LearningRateSchedule schedule_from_name(const std::string& name);

}  // namespace tessarok
