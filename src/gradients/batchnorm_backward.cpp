#include "gradients/batchnorm_backward.h"

#include <cmath>
#include <stdexcept>

#include "model/double_pairs.h"
#include "model/kernels.h"

namespace tessarok {

namespace {

// The down-the-rows sums of the first sweep, for one column or for two side by side.
template <typename Value>
struct ColumnSums {
  Value dt_x_hat, dt, ds_c, ds_over_minus_sd, c;
};

// Sums column j (and j + 1 when Value is a pair: each lane sums its own column in row order, so
// the pair gives the scalar sums exactly and only halves the divisions' cost).
template <typename Value>
ColumnSums<Value> first_sweep(const arma::mat& d, const arma::mat& centred,
                              const arma::mat& standardized, const arma::rowvec& var,
                              const arma::vec& gamma, arma::uword j) {
  const Value kind{};
  const arma::uword n = d.n_rows;
  const double* dt = d.colptr(j);
  const double* c = centred.colptr(j);
  const double* x_hat = standardized.colptr(j);
  const Value g = load(gamma.memptr() + j, kind);
  const Value minus_sd = -normalisation_sd(load(var.memptr() + j, kind));
  const Value zero = splat(0.0, kind);
  ColumnSums<Value> sums{zero, zero, zero, zero, zero};
  for (arma::uword i = 0; i < n; ++i) {
    const Value dt_i = load_across(dt + i, n, kind);
    const Value c_i = load_across(c + i, n, kind);
    const Value ds = dt_i * g;
    sums.dt_x_hat = sums.dt_x_hat + dt_i * load_across(x_hat + i, n, kind);
    sums.dt = sums.dt + dt_i;
    sums.ds_c = sums.ds_c + ds * c_i;
    sums.ds_over_minus_sd = sums.ds_over_minus_sd + ds / minus_sd;
    sums.c = sums.c + c_i;
  }
  return sums;
}

}  // namespace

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

  // The second sweep of column j, given its first-sweep sums.
  auto finish_column = [&](arma::uword j, const ColumnSums<double>& sums) {
    double* dt = d.colptr(j);
    const double* c = centred.colptr(j);
    const double g = gamma(j);
    const double sd = normalisation_sd(var(j));
    dgamma(j) = sums.dt_x_hat;
    dbeta(j) = sums.dt;
    // The variance gradient does not involve the row weights in either form.
    const double d_var = (-0.5 * sums.ds_c) * std::pow(var(j) + kNormEpsilon, -1.5);
    // Derivative of the variance with respect to the mean.
    const double var_by_mean = weighted ? -2.0 * weighted_centred(j) : -2.0 * (sums.c / n_rows);
    const double d_mean = sums.ds_over_minus_sd + d_var * var_by_mean;

    if (weighted) {
      const double two_d_var = 2.0 * d_var;
      const double* weights = norm_weights.memptr();
      in_pairs(n, [&](auto kind, arma::uword i) {
        const auto w = load(weights + i, kind);
        store(dt + i,
              ((load(dt + i, kind) * g) / sd + (load(c + i, kind) * two_d_var) * w) + w * d_mean);
      });
    } else {
      const double variance_factor = d_var * two_over_n;
      const double mean_term = d_mean / n_rows;
      in_pairs(n, [&](auto kind, arma::uword i) {
        store(dt + i,
              ((load(dt + i, kind) * g) / sd + load(c + i, kind) * variance_factor) + mean_term);
      });
    }
  };

  in_pairs(d.n_cols, [&](auto kind, arma::uword j) {
    const auto sums = first_sweep<decltype(kind)>(d, centred, standardized, var, gamma, j);
    for (int k = 0; k < lane_count(kind); ++k) {
      finish_column(j + k, {lane(sums.dt_x_hat, k), lane(sums.dt, k), lane(sums.ds_c, k),
                            lane(sums.ds_over_minus_sd, k), lane(sums.c, k)});
    }
  });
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
