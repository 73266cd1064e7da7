// A plain left-to-right sum for the objectives.
#pragma once

#include "core_armadillo.h"

namespace tessarok {

// The losses add their terms one after another in storage order. Armadillo's accu() and
// sum() of a vector split the work over two interleaved accumulators, which rounds
// differently, so every objective sum goes through this instead.
inline double sum_in_storage_order(const arma::mat& x) {
  double total = 0.0;
  for (const double value : x) total += value;
  return total;
}

}  // namespace tessarok
