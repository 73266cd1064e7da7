// Sums with a fixed order of additions. Every loss, bias gradient and normalisation backward is
// pinned to these orders: Armadillo's accu() and sum() split the work over two interleaved
// accumulators, which rounds differently in the last bit.
#pragma once

#include "core_armadillo.h"

namespace tessarok {

// Every element of x, one after another in storage order.
inline double sum_in_storage_order(const arma::mat& x) {
  double total = 0.0;
  for (const double value : x) total += value;
  return total;
}

// The column sums of m, each accumulated straight down its column, row 0 first, written into
// `sums` (resized to m.n_cols with its storage reused).
void column_sums_into(const arma::mat& m, arma::vec& sums);

}  // namespace tessarok
