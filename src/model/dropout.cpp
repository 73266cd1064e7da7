#include "dropout.h"

arma::mat dropout_mask(const arma::mat& uniforms, double rate) {
  arma::mat mask = arma::conv_to<arma::mat>::from(uniforms >= rate);
  // A division, not a multiplication by the reciprocal, so the kept value is exactly 1 / (1 - p).
  mask /= 1.0 - rate;
  return mask;
}

arma::mat draw_dropout_mask(arma::uword n_rows, arma::uword n_units, double rate) {
  if (!(rate > 0.0)) return arma::mat();
  // Under R, randu fills in storage order with one unif_rand() per element.
  return dropout_mask(arma::randu<arma::mat>(n_rows, n_units), rate);
}
