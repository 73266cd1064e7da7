// Splitting the rows of a training call into training and validation rows.
#pragma once

#include <vector>

#include "core_armadillo.h"

namespace tessarok {

struct RowSplit {
  arma::uvec train;
  arma::uvec valid;
  bool validation_on = false;
};

// Given 1-based validation rows win over a random fraction; with neither, every row trains.
// Draws one permutation from the generator only for the fraction.
//
// The R layer always passes the rows: choose_validation_rows() in R/fit.R draws them (at least
// max(1, floor(n * fraction)) of them, refusing a fraction that leaves no training row where
// this rule caps the count at n - 1) and checks them before training, so fit_network() passes
// validation_fraction 0. The fraction rule here serves direct callers of the native routine.
RowSplit split_rows(arma::uword n_rows, const std::vector<int>& validation_rows,
                    double validation_fraction);

// How many validation rows split_rows() will choose, known before it draws anything.
arma::uword validation_row_count(arma::uword n_rows, const std::vector<int>& validation_rows,
                                 double validation_fraction);

// 0, 1, ..., n - 1.
arma::uvec all_rows(arma::uword n);

}  // namespace tessarok
