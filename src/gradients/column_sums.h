// Column sums accumulated straight down each column, row 0 first. Bias gradients and the
// normalisation backward are pinned to this order; arma::sum splits a column over two
// accumulators and can differ in the last bit.
#pragma once

#include "core_armadillo.h"

namespace tessarok {

// Written into `sums`, resized to m.n_cols with its storage reused.
void column_sums_into(const arma::mat& m, arma::vec& sums);

}  // namespace tessarok
