// Adam: one first- and one second-moment store per trained parameter, and the step counter.
#pragma once

#include <cstdint>

#include "core_armadillo.h"
#include "model/mlp_params.h"

namespace tessarok {

// Added to the root of the second moment in every step, so that a parameter with a vanishing
// gradient takes a vanishing step rather than a division by zero.
constexpr double kAdamEpsilon = 1e-8;

// Two MLPParams-shaped sets of moment stores, one store per trained parameter entry with that
// entry's shape, empty entries included. The running statistics have no stores (their
// sequences stay empty): they are not trained by gradient.
struct AdamState {
  MLPParams first;        // first moments m
  MLPParams second;       // second moments v
  std::int32_t step = 0;  // batches updated so far
};

// Zero moment stores shaped like `params`, step 0.
AdamState init_adam_state(const MLPParams& params);

// Bias-correction denominators shared by every update of one batch.
struct BiasCorrection {
  double c1;  // 1 - 0.9^t
  double c2;  // 1 - 0.999^t
};

// Counts one more batch and returns the denominators for its step number t.
BiasCorrection advance_step(AdamState& state);

// One Adam step on `param`, whose moment stores m and v are updated in place; g is the gradient
// of the same shape. Column vectors bind to the same function, so both forms share the arithmetic.
// A shape mismatch is a size error (m and v may already have changed).
void adam_update(arma::mat& param, arma::mat& m, arma::mat& v, const arma::mat& g, double lr,
                 double c1, double c2);

}  // namespace tessarok
