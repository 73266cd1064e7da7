/*
 * Adds up the rows of each matrix column, returning the totals as a row or writing them into the
 * caller's vector.
 */
#include "column_sums.h"

namespace {

double sum_down(const double* column, arma::uword n_rows) {
  // Stays 0.0 for a column without rows.
  double total = 0.0;
  for (arma::uword i = 0; i < n_rows; ++i) total += column[i];
  return total;
}

}  // namespace

arma::rowvec column_sums(const arma::mat& m) {
  arma::rowvec sums(m.n_cols);
  for (arma::uword j = 0; j < m.n_cols; ++j) sums(j) = sum_down(m.colptr(j), m.n_rows);
  return sums;
}

void column_sums_into(const arma::mat& m, arma::vec& sums) {
  sums.set_size(m.n_cols);
  for (arma::uword j = 0; j < m.n_cols; ++j) sums(j) = sum_down(m.colptr(j), m.n_rows);
}
