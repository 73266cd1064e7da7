#include "objectives/objective.h"

#include "objectives/output_loss.h"
#include "objectives/survival_loss.h"

namespace tessarok {

namespace {

// The survival output. The Cox objective reads column 0 of p and columns 0 and 1 of y; col()
// rejects a matrix that has too few columns.
double survival_objective(const arma::mat& p, const arma::mat& y, const SurvivalOptions& survival,
                          const arma::vec& row_weights, double normaliser, arma::mat& gradient) {
  if (survival.variant == SurvivalVariant::discrete_time) {
    return discrete_survival_loss(p, y, survival.time_grid, survival.grid_censoring_survival,
                                  gradient, row_weights, normaliser);
  }
  return cox_loss(p.col(0), y.col(0), y.col(1), gradient, row_weights);
}

}  // namespace

double objective_loss(const arma::mat& p, const arma::mat& y, const NetworkOptions& options,
                      const SurvivalOptions& survival, const arma::vec& row_weights,
                      double normaliser) {
  if (options.output != OutputKind::survival) {
    return output_loss(p, y, options.output, row_weights, normaliser);
  }
  arma::mat unused_gradient;
  return survival_objective(p, y, survival, row_weights, normaliser, unused_gradient);
}

void objective_gradient_into(const arma::mat& p, const arma::mat& y, const NetworkOptions& options,
                             const SurvivalOptions& survival, const arma::vec& row_weights,
                             arma::mat& gradient) {
  const double n = static_cast<double>(p.n_rows);
  if (options.output == OutputKind::survival) {
    survival_objective(p, y, survival, row_weights, n, gradient);
    return;
  }
  // One expression for every other output. It is the exact derivative of the cross-entropy and
  // Poisson losses through their output activations; for squared error it is deliberately
  // half the derivative of the reported (p - y)^2. The divisor stays the row count with
  // weights too.
  gradient = (p - y) / n;
  if (!row_weights.is_empty()) gradient.each_col() %= row_weights;
}

arma::mat objective_gradient(const arma::mat& p, const arma::mat& y, const NetworkOptions& options,
                             const SurvivalOptions& survival, const arma::vec& row_weights) {
  arma::mat gradient;
  objective_gradient_into(p, y, options, survival, row_weights, gradient);
  return gradient;
}

}  // namespace tessarok
