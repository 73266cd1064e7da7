#include "numeric/ordered_sums.h"

namespace tessarok {

namespace {

// Columns are summed four at a time: each column still adds its rows in order, and the four
// independent chains of additions keep the processor busy where one chain would wait on each
// addition's latency.
void sum_columns(const arma::mat& m, double* sums) {
  const arma::uword n_rows = m.n_rows;
  arma::uword j = 0;
  for (; j + 4 <= m.n_cols; j += 4) {
    const double* c0 = m.colptr(j);
    const double* c1 = m.colptr(j + 1);
    const double* c2 = m.colptr(j + 2);
    const double* c3 = m.colptr(j + 3);
    double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    for (arma::uword i = 0; i < n_rows; ++i) {
      t0 += c0[i];
      t1 += c1[i];
      t2 += c2[i];
      t3 += c3[i];
    }
    sums[j] = t0;
    sums[j + 1] = t1;
    sums[j + 2] = t2;
    sums[j + 3] = t3;
  }
  for (; j < m.n_cols; ++j) {
    const double* column = m.colptr(j);
    double total = 0.0;
    for (arma::uword i = 0; i < n_rows; ++i) total += column[i];
    sums[j] = total;
  }
}

}  // namespace

void column_sums_into(const arma::mat& m, arma::vec& sums) {
  sums.set_size(m.n_cols);
  sum_columns(m, sums.memptr());
}

}  // namespace tessarok
