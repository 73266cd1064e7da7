// Scores a fixed set of rows with a parameter set in inference mode, on the scale of the
// training loss; validation uses it after every epoch.
#pragma once

#include "model/mlp_params.h"
#include "model/network_options.h"
#include "model/output_terms.h"
#include "objectives/objective.h"

namespace tessarok {

double evaluate_rows(const MLPParams& params, const arma::mat& x, const arma::mat& y,
                     const NetworkOptions& options, const SurvivalOptions& survival,
                     const OutputTerms& terms, const arma::vec& row_weights);

}  // namespace tessarok
