#include "gradients/batchnorm_backward.h"

#include <cmath>
#include <stdexcept>

#include "model/kernels.h"

namespace tessarok {

// Column by column, in two sweeps: the first forms the column's sums, the second overwrites the
// column with dZ. The terms of dZ are added in a fixed order (scaled gradient, variance term,
// mean term), every sum runs down the rows, and d_standardized = dT * gamma is recomputed where
// it is needed instead of stored, so the result is reproducible to the last bit.
void batchnorm_backward_in_place(arma::mat& d, const arma::mat& centred, const arma::rowvec& var,
                                 const arma::mat& standardized, const arma::vec& norm_weights,
                                 const arma::vec& gamma, double n_rows, arma::vec& dgamma,
                                 arma::vec& dbeta, arma::rowvec& weighted_centred) {
  arma::arma_assert_same_size(d, centred, "batch-norm backward: centred values");
  arma::arma_assert_same_size(d, standardized, "batch-norm backward: standardised values");
  if (var.n_elem != d.n_cols || gamma.n_elem != d.n_cols) {
    throw std::invalid_argument(
        "batch-norm backward: the variance and gamma need one entry per "
        "unit");
  }
  const bool weighted = !norm_weights.is_empty();
  if (weighted && norm_weights.n_elem != d.n_rows) {
    throw std::invalid_argument("batch-norm backward: the weights need one entry per row");
  }
  // The weighted sums of the centred values come from one BLAS product over all columns.
  if (weighted) weighted_centred = norm_weights.t() * centred;
  const arma::uword n = d.n_rows;
  const double two_over_n = 2.0 / n_rows;
  dgamma.set_size(d.n_cols);
  dbeta.set_size(d.n_cols);

  for (arma::uword j = 0; j < d.n_cols; ++j) {
    double* dt = d.colptr(j);
    const double* c = centred.colptr(j);
    const double* x_hat = standardized.colptr(j);
    const double g = gamma(j);
    const double sd = normalisation_sd(var(j));
    const double minus_sd = -sd;

    double sum_dt_x_hat = 0.0, sum_dt = 0.0, sum_ds_c = 0.0, sum_ds_over_minus_sd = 0.0;
    double sum_c = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
      const double ds = dt[i] * g;
      sum_dt_x_hat += dt[i] * x_hat[i];
      sum_dt += dt[i];
      sum_ds_c += ds * c[i];
      sum_ds_over_minus_sd += ds / minus_sd;
      sum_c += c[i];
    }
    dgamma(j) = sum_dt_x_hat;
    dbeta(j) = sum_dt;
    // The variance gradient does not involve the row weights in either form.
    const double d_var = (-0.5 * sum_ds_c) * std::pow(var(j) + kNormEpsilon, -1.5);
    // Derivative of the variance with respect to the mean.
    const double var_by_mean = weighted ? -2.0 * weighted_centred(j) : -2.0 * (sum_c / n_rows);
    const double d_mean = sum_ds_over_minus_sd + d_var * var_by_mean;

    if (weighted) {
      const double two_d_var = 2.0 * d_var;
      const double* weights = norm_weights.memptr();
      for (arma::uword i = 0; i < n; ++i) {
        const double w = weights[i];
        dt[i] = ((dt[i] * g) / sd + (c[i] * two_d_var) * w) + w * d_mean;
      }
    } else {
      const double variance_factor = d_var * two_over_n;
      const double mean_term = d_mean / n_rows;
      for (arma::uword i = 0; i < n; ++i) {
        dt[i] = ((dt[i] * g) / sd + c[i] * variance_factor) + mean_term;
      }
    }
  }
}

BatchNormGradients batchnorm_backward(const arma::mat& dt, const arma::mat& z,
                                      const arma::rowvec& mean, const arma::rowvec& var,
                                      const arma::mat& standardized, const arma::vec& norm_weights,
                                      const arma::vec& gamma, double n_rows) {
  arma::mat centred;
  centre_columns(z, mean, centred);
  BatchNormGradients out;
  out.dz = dt;
  arma::rowvec weighted_centred;
  batchnorm_backward_in_place(out.dz, centred, var, standardized, norm_weights, gamma, n_rows,
                              out.dgamma, out.dbeta, weighted_centred);
  return out;
}

}  // namespace tessarok
