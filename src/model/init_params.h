// Starting parameters of a training run, drawn from the generator with He scaling.
#pragma once

#include <vector>

#include "core_armadillo.h"
#include "model/mlp_params.h"
#include "model/network_options.h"

namespace tessarok {

// layer_sizes: d_0 (network input width), the hidden widths, K; at least two entries.
// options: only residual, gates and interaction are read. The projection is drawn when
// proj_input_width (the raw design width p) is positive; pass 0 when it is off.
// group_levels: number of levels of each grouping factor.
MLPParams init_params(const std::vector<arma::uword>& layer_sizes, const NetworkOptions& options,
                      arma::uword proj_input_width, const std::vector<arma::uword>& group_levels);

}  // namespace tessarok
