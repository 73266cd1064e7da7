// Exponential moving average of a parameter set.
#pragma once

#include "core_armadillo.h"
#include "model/mlp_params.h"

namespace tessarok {

// average <- average * decay + source * (1 - decay), element by element. An empty average is left
// alone; a non-empty one of another shape is a size error. Columns bind to the same function.
void blend(arma::mat& average, const arma::mat& source, double decay);

// Blends every field of `source`, running statistics included, into `average`, as many entries
// of each sequence as the source has layers, hidden layers or grouping factors; both sets must
// have them.
void update_average(MLPParams& average, const MLPParams& source, double decay);

}  // namespace tessarok
