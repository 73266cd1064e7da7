// Losses of the non-survival outputs.
#pragma once

#include "core_armadillo.h"
#include "model/network_options.h"

namespace tessarok {

// Bounds that keep the logarithms of the cross-entropy codes finite. The upper bound also keeps
// log(1 - p) finite: 1 - 0.999999999 is 9.999999717180685e-10 in double precision.
constexpr double kProbabilityFloor = 1e-9;
constexpr double kProbabilityCeiling = 0.999999999;
// Poisson: only the logarithm sees the bounded rate, the linear term uses p itself.
constexpr double kRateFloor = 1e-12;

// Weighted or unweighted loss of outputs `p` against targets `y`, summed over output columns.
// Without row weights: sum / rows. With row weights: sum_i w_i * rowloss_i / normaliser.
double output_loss(const arma::mat& p, const arma::mat& y, OutputKind output,
                   const arma::vec& row_weights, double normaliser);

}  // namespace tessarok
