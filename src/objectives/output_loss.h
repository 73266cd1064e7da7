// Losses of the non-survival outputs.
#pragma once

#include "core_armadillo.h"
#include "model/network_options.h"

namespace tessarok {

// Weighted or unweighted loss of outputs `p` against targets `y`, summed over output columns.
// Without row weights: sum / rows. With row weights: sum_i w_i * rowloss_i / normaliser.
double output_loss(const arma::mat& p, const arma::mat& y, OutputKind output,
                   const arma::vec& row_weights, double normaliser);

}  // namespace tessarok
