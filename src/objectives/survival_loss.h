// The two survival objectives of output code 3. Each returns its loss and overwrites
// `gradient` with the derivative of that loss with respect to the raw network output.
#pragma once

#include "core_armadillo.h"

namespace tessarok {

// The discrete-time objective weighs a row by the inverse of a censoring survival, or by the
// largest weight when the survival is below the floor.
constexpr double kCensoringSurvivalFloor = 1e-8;
constexpr double kLargestCensoringWeight = 1e8;

// Discrete-time hazard model scored by the IPCW Brier score averaged over the grid.
// y: column 0 time, column 1 status (event only when exactly 1.0), column 2 censoring
// survival at the row's own time. gradient becomes z.n_rows x z.n_cols.
double discrete_survival_loss(const arma::mat& z, const arma::mat& y, const arma::vec& time_grid,
                              const arma::vec& grid_censoring_survival, arma::mat& gradient,
                              const arma::vec& row_weights, double normaliser);

// Negative log partial likelihood divided by the (weighted) number of events.
// gradient becomes an n x 1 column.
double cox_loss(const arma::vec& eta, const arma::vec& time, const arma::vec& status,
                arma::mat& gradient, const arma::vec& row_weights);

}  // namespace tessarok
