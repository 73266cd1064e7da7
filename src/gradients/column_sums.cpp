#include "column_sums.h"

arma::rowvec column_sums(const arma::mat& m) {
  arma::rowvec sums(m.n_cols);
  for (arma::uword j = 0; j < m.n_cols; ++j) {
    const double* column = m.colptr(j);
    double total = 0.0;
    for (arma::uword i = 0; i < m.n_rows; ++i) total += column[i];
    sums(j) = total;
  }
  return sums;
}
