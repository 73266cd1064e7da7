#include "model/dropout.h"

namespace tessarok {

void dropout_mask_in_place(arma::mat& uniforms, double rate) {
  // A division, not a multiplication by the reciprocal, so the kept value is exactly 1 / (1 - p);
  // taken once, it is the same double for every kept unit.
  const double kept = 1.0 / (1.0 - rate);
  uniforms.transform([rate, kept](double u) { return u >= rate ? kept : 0.0; });
}

arma::mat dropout_mask(const arma::mat& uniforms, double rate) {
  arma::mat mask = uniforms;
  dropout_mask_in_place(mask, rate);
  return mask;
}

void draw_dropout_mask_into(arma::mat& mask, arma::uword n_rows, arma::uword n_units, double rate) {
  if (!(rate > 0.0)) {
    mask.reset();
    return;
  }
  // One draw per element, in storage order.
  mask.set_size(n_rows, n_units);
  fill_uniform(mask);
  dropout_mask_in_place(mask, rate);
}

arma::mat draw_dropout_mask(arma::uword n_rows, arma::uword n_units, double rate) {
  arma::mat mask;
  draw_dropout_mask_into(mask, n_rows, n_units, rate);
  return mask;
}

}  // namespace tessarok
