// Central finite differences for checking analytic gradients of scalar losses.
#pragma once

#include "core_armadillo.h"

using namespace tessarok;

// d loss / d x(i) for every entry of x, by (loss(x + h e_i) - loss(x - h e_i)) / 2h.
template <typename Loss>
arma::mat central_difference(const arma::mat& x, Loss loss, double step = 1e-5) {
  arma::mat probe = x;
  arma::mat derivative(arma::size(x));
  for (arma::uword i = 0; i < x.n_elem; ++i) {
    probe(i) = x(i) + step;
    const double up = loss(probe);
    probe(i) = x(i) - step;
    const double down = loss(probe);
    probe(i) = x(i);
    derivative(i) = (up - down) / (2.0 * step);
  }
  return derivative;
}

// Largest entry-wise disagreement relative to the largest analytic entry, so a gradient that
// is wrong in a small entry is not hidden by averaging.
inline double relative_error(const arma::mat& analytic, const arma::mat& numeric) {
  return arma::abs(analytic - numeric).max() / arma::abs(analytic).max();
}
