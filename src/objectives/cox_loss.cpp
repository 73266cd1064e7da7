#include "objectives/survival_loss.h"

#include <cmath>

#include "numeric/ordered_sums.h"

namespace tessarok {

namespace {

// R_i = r_i + r_{i+1} + ... + r_{n-1}: the risk-set sums that contain row i.
arma::vec running_sum_from_end(const arma::vec& r) {
  return arma::reverse(arma::cumsum(arma::reverse(r)));
}

// Both forms work on rows sorted by decreasing time, where the risk set of row i is rows
// 0..i. Each returns the loss and sets `g` to the gradient in that sorted order; an objective
// without events leaves `g` at zero.

double unweighted_partial_likelihood(const arma::vec& eta, const arma::vec& status, arma::vec& g) {
  const double events = sum_in_storage_order(status);
  if (events < 1.0) return 0.0;
  // Subtracting the largest score keeps every exponential at most 1, so the running sums
  // cannot overflow.
  const double shift = eta.max();
  const arma::vec e = arma::exp(eta - shift);
  const arma::vec risk_sum = arma::cumsum(e);
  const double loss =
      -(1.0 / events) * sum_in_storage_order((eta - (arma::log(risk_sum) + shift)) % status);
  g = (e % running_sum_from_end(status / risk_sum) - status) / events;
  return loss;
}

double weighted_partial_likelihood(const arma::vec& eta, const arma::vec& status,
                                   const arma::vec& weights, arma::vec& g) {
  const arma::vec event_weight = status % weights;
  const double total_weight = sum_in_storage_order(event_weight);
  if (!(total_weight > 0.0)) return 0.0;
  const double shift = eta.max();  // over all rows, whatever their weight
  const arma::vec v = weights % arma::exp(eta - shift);
  const arma::vec risk_sum = arma::cumsum(v);

  double loss = 0.0;
  arma::vec r(eta.n_elem, arma::fill::zeros);
  for (arma::uword i = 0; i < eta.n_elem; ++i) {
    // Only rows with positive event weight are events; this also keeps a zero-weight row
    // (whose risk sum may be 0) out of the logarithm and the division.
    if (event_weight[i] > 0.0) {
      loss -= (eta[i] - (std::log(risk_sum[i]) + shift)) * event_weight[i];
      r[i] = event_weight[i] / risk_sum[i];
    }
  }
  g = (v % running_sum_from_end(r) - event_weight) / total_weight;
  return loss / total_weight;
}

}  // namespace

double cox_loss(const arma::vec& eta, const arma::vec& time, const arma::vec& status,
                arma::mat& gradient, const arma::vec& row_weights) {
  const arma::uword n = eta.n_elem;
  // sort_index rejects a NaN time; head() and elem() reject inputs shorter than eta. The
  // order among tied times is whatever the (unstable) index sort gives.
  const arma::uvec order = arma::sort_index(time.head(n), "descend");
  const arma::vec eta_sorted = eta.elem(order);
  const arma::vec status_sorted = status.elem(order);

  arma::vec g(n, arma::fill::zeros);
  const double loss =
      row_weights.is_empty()
          ? unweighted_partial_likelihood(eta_sorted, status_sorted, g)
          : weighted_partial_likelihood(eta_sorted, status_sorted, row_weights.elem(order), g);

  gradient.zeros(n, 1);
  gradient.elem(order) = g;
  return loss;
}

}  // namespace tessarok
