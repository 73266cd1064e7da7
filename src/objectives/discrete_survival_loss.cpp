#include "objectives/survival_loss.h"

#include "model/kernels.h"

namespace tessarok {

namespace {

// Inverse censoring weight, bounded so that a censoring survival of 0 (or below) gives a
// large finite weight rather than a division by zero.
double inverse_weight(double probability) {
  return probability < kCensoringSurvivalFloor ? kLargestCensoringWeight : 1.0 / probability;
}

}  // namespace

double discrete_survival_loss(const arma::mat& z, const arma::mat& y, const arma::vec& time_grid,
                              const arma::vec& grid_censoring_survival, arma::mat& gradient,
                              const arma::vec& row_weights, double normaliser) {
  const arma::uword n = z.n_rows;
  const arma::uword n_grid = z.n_cols;
  // Checked copies: too few target columns or rows, a short grid or short weights fail here,
  // so the loops below only read within these vectors.
  const arma::vec time = y.col(0).head(n);
  const arma::vec status = y.col(1).head(n);
  const arma::vec own_censoring = y.col(2).head(n);
  const arma::vec tau = time_grid.head(n_grid);
  const arma::vec grid_censoring = grid_censoring_survival.head(n_grid);
  const bool weighted = !row_weights.is_empty();
  const arma::vec weights = weighted ? arma::vec(row_weights.head(n)) : arma::vec();
  const double divisor = weighted ? normaliser : static_cast<double>(n);

  const arma::mat hazard = sigmoid(z);
  const arma::mat survival = arma::cumprod(1.0 - hazard, 1);  // running product along each row

  gradient.zeros(n, n_grid);
  arma::vec score_derivative(n);  // d(Brier term of row i)/d(survival) at the current grid time
  double total = 0.0;
  for (arma::uword j = 0; j < n_grid; ++j) {
    double brier_sum = 0.0;
    for (arma::uword i = 0; i < n; ++i) {
      const double s = survival.at(i, j);
      double q = 0.0;
      double g = 0.0;
      if (time[i] <= tau[j]) {
        // An event by tau is scored against 0; a row censored by tau is left out.
        if (status[i] == 1.0) {
          double omega = inverse_weight(own_censoring[i]);
          if (weighted) omega *= weights[i];
          q = omega * (s * s);
          g = 2.0 * omega * s;
        }
      } else if (time[i] > tau[j]) {
        // Still at risk after tau: scored against 1.
        double omega = inverse_weight(grid_censoring[j]);
        if (weighted) omega *= weights[i];
        const double miss = 1.0 - s;
        q = omega * (miss * miss);
        g = -2.0 * omega * miss;
      }
      // A NaN time or grid point matches neither test and contributes nothing.
      brier_sum += q;
      score_derivative[i] = g;
    }
    total += brier_sum / divisor;

    // dS(i,j)/dZ(i,m) = -S(i,j) * h(i,m) for every m <= j.
    const arma::vec step =
        score_derivative % survival.col(j) / (static_cast<double>(n_grid) * divisor);
    for (arma::uword m = 0; m <= j; ++m) gradient.col(m) -= hazard.col(m) % step;
  }
  return total / static_cast<double>(n_grid);
}

}  // namespace tessarok
