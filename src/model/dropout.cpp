#include "model/dropout.h"

namespace tessarok {

namespace {

// One uniform draw from (0, 1). Under R this is what Armadillo's randu does for each element,
// runif(0, 1): unif_rand() redrawn until strictly inside (0, 1), returned as 0 + 1 * u, which is u.
// Calling unif_rand() here gives the same draws without runif's argument checks, a few percent of
// a training run whose masks take tens of millions of draws.
#ifndef TESSAROK_STANDALONE
inline double open_unit_draw() {
  double u;
  do {
    u = unif_rand();
  } while (u <= 0.0 || u >= 1.0);
  return u;
}
#endif

// The value of a kept unit: a division, not a multiplication by the reciprocal, so that it is
// exactly 1 / (1 - p). A dropped unit is 0.
inline double kept_unit_value(double rate) { return 1.0 / (1.0 - rate); }

}  // namespace

void dropout_mask_in_place(arma::mat& uniforms, double rate) {
  const double kept = kept_unit_value(rate);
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
  // One draw per element in storage order, turned into the mask as it is drawn.
#ifdef TESSAROK_STANDALONE
  mask.randu(n_rows, n_units);
  dropout_mask_in_place(mask, rate);
#else
  mask.set_size(n_rows, n_units);
  const double kept = kept_unit_value(rate);
  double* out = mask.memptr();
  for (arma::uword i = 0; i < mask.n_elem; ++i) out[i] = open_unit_draw() >= rate ? kept : 0.0;
#endif
}

arma::mat draw_dropout_mask(arma::uword n_rows, arma::uword n_units, double rate) {
  arma::mat mask;
  draw_dropout_mask_into(mask, n_rows, n_units, rate);
  return mask;
}

}  // namespace tessarok
