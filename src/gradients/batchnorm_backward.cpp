#include "batchnorm_backward.h"

#include "column_sums.h"

namespace {

constexpr double kVarianceFloor = 0.00001;  // the epsilon of the forward transform

}  // namespace

// The terms of dZ are added in a fixed order (scaled gradient, variance term, mean term), and
// every column sum runs down the rows, so the result is reproducible to the last bit.
BatchNormGradients batchnorm_backward(const arma::mat& dt, const arma::mat& z,
                                      const arma::rowvec& mean, const arma::rowvec& var,
                                      const arma::mat& standardized,
                                      const arma::vec& norm_weights, const arma::vec& gamma,
                                      double n_rows) {
  BatchNormGradients out;
  out.dgamma = column_sums(dt % standardized).t();
  out.dbeta = column_sums(dt).t();

  arma::mat d_standardized = dt;
  d_standardized.each_row() %= gamma.t();

  const arma::rowvec sd = arma::sqrt(var + kVarianceFloor);
  const arma::mat centred = z.each_row() - mean;
  const arma::rowvec inv_sd_cubed = arma::pow(var + kVarianceFloor, -1.5);
  // The variance gradient does not involve the row weights in either form.
  const arma::rowvec d_var = -0.5 * column_sums(d_standardized % centred) % inv_sd_cubed;

  const bool weighted = !norm_weights.is_empty();
  // Derivative of the variance with respect to the mean, per column.
  const arma::rowvec var_by_mean =
      weighted ? arma::rowvec(-2.0 * (norm_weights.t() * centred))
               : arma::rowvec(-2.0 * (column_sums(centred) / n_rows));
  const arma::rowvec d_mean =
      column_sums(d_standardized.each_row() / -sd) + d_var % var_by_mean;

  out.dz = d_standardized.each_row() / sd;
  if (weighted) {
    arma::mat variance_term = centred.each_row() % (2.0 * d_var);
    variance_term.each_col() %= norm_weights;
    out.dz += variance_term;
    out.dz += norm_weights * d_mean;
  } else {
    const double two_over_n = 2.0 / n_rows;
    out.dz += centred.each_row() % (d_var * two_over_n);
    out.dz.each_row() += d_mean / n_rows;
  }
  return out;
}
