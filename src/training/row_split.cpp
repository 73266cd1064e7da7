/*
 * Turns the validation settings into zero-based row indices for training and validation. Listed
 * rows are converted and checked one by one, a fraction cuts one random permutation in two, and
 * with neither all rows train in their original order. The fraction path takes its size from the
 * same count function that callers can query beforehand, so both agree.
 */
#include "training/row_split.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

namespace tessarok {

arma::uvec all_rows(arma::uword n) {
  arma::uvec rows(n);
  std::iota(rows.begin(), rows.end(), arma::uword(0));
  return rows;
}

namespace {

RowSplit split_given_rows(arma::uword n_rows, const std::vector<int>& validation_rows) {
  RowSplit split;
  split.validation_on = true;
  split.valid.set_size(validation_rows.size());
  // Marking rows yields the training set as the ascending complement. A row listed twice is scored
  // twice but removed once: rows 2, 2 of 3 give valid 1, 1 and train 0, 2.
  std::vector<bool> is_valid(n_rows, false);
  for (std::size_t i = 0; i < validation_rows.size(); ++i) {
    const int row = validation_rows[i];
    if (row > 0 && static_cast<arma::uword>(row) > n_rows) {
      throw std::invalid_argument("validation_rows: row " + std::to_string(row) +
                                  " does not exist; x has " + std::to_string(n_rows) + " rows");
    }
    // Entries below 1 (NA included) count as the first row.
    const arma::uword index = row < 1 ? 0 : static_cast<arma::uword>(row - 1);
    // Reached with an entry below 1 when x is empty, where even index 0 would write past the mask.
    if (index >= n_rows) throw std::invalid_argument("validation_rows: x has no rows");
    split.valid(i) = index;
    is_valid[index] = true;
  }
  std::vector<arma::uword> train;
  for (arma::uword r = 0; r < n_rows; ++r) {
    if (!is_valid[r]) train.push_back(r);
  }
  split.train = arma::uvec(train);
  return split;
}

RowSplit split_random_fraction(arma::uword n_rows, double validation_fraction) {
  if (n_rows < 2) {
    throw std::invalid_argument(
        "validation_fraction: a random validation set needs at least 2 "
        "rows so that one is left to train on");
  }
  const arma::uword n_valid = validation_row_count(n_rows, {}, validation_fraction);
  const arma::uvec permutation = arma::shuffle(all_rows(n_rows));
  RowSplit split;
  split.validation_on = true;
  split.valid = permutation.head(n_valid);
  split.train = permutation.tail(n_rows - n_valid);
  return split;
}

}  // namespace

arma::uword validation_row_count(arma::uword n_rows, const std::vector<int>& validation_rows,
                                 double validation_fraction) {
  if (!validation_rows.empty()) return validation_rows.size();
  // The negated test also sends a NaN fraction to 0.
  if (!(validation_fraction > 0.0) || n_rows < 2) return 0;
  // At least one validation row and at least one training row; compared as doubles first so
  // that a huge fraction never overflows the conversion.
  const double wanted = std::floor(n_rows * validation_fraction);
  // With 10 rows, 0.25 gives 2, 0.05 floors to 0 and is raised to 1 below, and 1.5 is capped at 9.
  const arma::uword n_valid = wanted >= n_rows ? n_rows - 1 : static_cast<arma::uword>(wanted);
  return std::max<arma::uword>(n_valid, 1);
}

RowSplit split_rows(arma::uword n_rows, const std::vector<int>& validation_rows,
                    double validation_fraction) {
  if (!validation_rows.empty()) return split_given_rows(n_rows, validation_rows);
  if (validation_fraction > 0.0) return split_random_fraction(n_rows, validation_fraction);
  RowSplit split;
  split.train = all_rows(n_rows);
  return split;
}

}  // namespace tessarok
