// Adam: one first- and one second-moment store per trainable parameter, and the step counter.
#pragma once

#include <cstdint>
#include <vector>

#include "core_armadillo.h"
#include "model/mlp_params.h"

namespace tessarok {

// Every store has the shape of its parameter, empty entries included. The running statistics
// have no stores: they are not trained by gradient.
struct AdamState {
  std::vector<arma::mat> m_weights;
  std::vector<arma::mat> v_weights;
  std::vector<arma::vec> m_biases;
  std::vector<arma::vec> v_biases;
  std::vector<arma::vec> m_gamma;
  std::vector<arma::vec> v_gamma;
  std::vector<arma::vec> m_beta;
  std::vector<arma::vec> v_beta;
  std::vector<arma::mat> m_residual_weights;
  std::vector<arma::mat> v_residual_weights;
  std::vector<arma::vec> m_residual_biases;
  std::vector<arma::vec> v_residual_biases;
  std::vector<arma::mat> m_gate_weights;
  std::vector<arma::mat> v_gate_weights;
  std::vector<arma::vec> m_gate_biases;
  std::vector<arma::vec> v_gate_biases;
  arma::vec m_interaction_weights;
  arma::vec v_interaction_weights;
  arma::vec m_interaction_biases;
  arma::vec v_interaction_biases;
  arma::mat m_proj_weights;
  arma::mat v_proj_weights;
  arma::vec m_proj_biases;
  arma::vec v_proj_biases;
  std::vector<arma::mat> m_group_weights;
  std::vector<arma::mat> v_group_weights;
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
