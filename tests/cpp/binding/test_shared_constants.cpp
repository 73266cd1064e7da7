/*
 * Compares native numeric constants with a two-column table of names and values. The table is
 * first read into a map, then the two maps are checked in both directions. A differing value
 * fails, and so does a name that only one side knows.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "model/blocked_prediction.h"
#include "model/kernels.h"
#include "objectives/output_loss.h"
#include "objectives/survival_loss.h"
#include "optim/adam.h"
#include "support/csv_table.h"
#include "training/memory_estimate.h"

using namespace tessarok;

// The R layer repeats these values (R/core_constants.R); the R tests hold its copies to the same
// table, so the two languages cannot drift apart.
TEST(SharedConstants, EachNamedConstantHasTheValueTheRLayerUses) {
  const std::map<std::string, double> native = {
      {"max_buffer_entries", kMaxBufferEntries},
      {"probability_floor", kProbabilityFloor},
      {"probability_ceiling", kProbabilityCeiling},
      {"poisson_rate_floor", kRateFloor},
      {"poisson_log_mean_floor", kLogMeanFloor},
      {"poisson_log_mean_ceiling", kLogMeanCeiling},
      {"censoring_survival_floor", kCensoringSurvivalFloor},
      {"largest_censoring_weight", kLargestCensoringWeight},
      {"adam_epsilon", kAdamEpsilon},
      {"prediction_block_rows", static_cast<double>(kPredictionBlockRows)},
      {"matrix_header_bytes", static_cast<double>(sizeof(arma::mat))}};
  std::map<std::string, double> shared;
  for (const auto& row : csv_rows(TESSAROK_SHARED_CONSTANTS_TABLE)) {
    ASSERT_EQ(row.size(), 2u);
    // A name listed twice keeps its last value, because each row overwrites the entry.
    shared[row[0]] = std::stod(row[1]);
  }
  for (const auto& [name, value] : shared) {
    const auto found = native.find(name);
    if (found == native.end()) {
      ADD_FAILURE() << name << " is in the table but has no native constant here";
    } else {
      // The comparison is exact, so the table needs enough digits for std::stod to give back the
      // same double.
      EXPECT_EQ(found->second, value) << name;
    }
  }
  for (const auto& entry : native) EXPECT_EQ(shared.count(entry.first), 1u) << entry.first;
}
