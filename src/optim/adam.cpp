#include "optim/adam.h"

#include <cmath>

namespace tessarok {

namespace {

// 1 - beta1 and 1 - beta2 as evaluated in double precision, not the decimal 0.1 and 0.001.
constexpr double kBeta1 = 0.9;
constexpr double kOneMinusBeta1 = 0.09999999999999998;
constexpr double kBeta2 = 0.999;
constexpr double kOneMinusBeta2 = 0.0010000000000000009;
constexpr double kEpsilon = 1e-8;

template <typename Store>
std::vector<Store> zeros_like(const std::vector<Store>& values) {
  std::vector<Store> stores;
  stores.reserve(values.size());
  for (const Store& value : values) stores.emplace_back(arma::size(value), arma::fill::zeros);
  return stores;
}

template <typename Store>
Store zeros_like(const Store& value) {
  return Store(arma::size(value), arma::fill::zeros);
}

}  // namespace

AdamState init_adam_state(const MLPParams& params) {
  AdamState state;
  state.m_weights = zeros_like(params.weights);
  state.v_weights = zeros_like(params.weights);
  state.m_biases = zeros_like(params.biases);
  state.v_biases = zeros_like(params.biases);
  state.m_gamma = zeros_like(params.gamma);
  state.v_gamma = zeros_like(params.gamma);
  state.m_beta = zeros_like(params.beta);
  state.v_beta = zeros_like(params.beta);
  state.m_residual_weights = zeros_like(params.residual_weights);
  state.v_residual_weights = zeros_like(params.residual_weights);
  state.m_residual_biases = zeros_like(params.residual_biases);
  state.v_residual_biases = zeros_like(params.residual_biases);
  state.m_gate_weights = zeros_like(params.gate_weights);
  state.v_gate_weights = zeros_like(params.gate_weights);
  state.m_gate_biases = zeros_like(params.gate_biases);
  state.v_gate_biases = zeros_like(params.gate_biases);
  state.m_interaction_weights = zeros_like(params.interaction_weights);
  state.v_interaction_weights = zeros_like(params.interaction_weights);
  state.m_interaction_biases = zeros_like(params.interaction_biases);
  state.v_interaction_biases = zeros_like(params.interaction_biases);
  state.m_proj_weights = zeros_like(params.proj_weights);
  state.v_proj_weights = zeros_like(params.proj_weights);
  state.m_proj_biases = zeros_like(params.proj_biases);
  state.v_proj_biases = zeros_like(params.proj_biases);
  state.m_group_weights = zeros_like(params.group_weights);
  state.v_group_weights = zeros_like(params.group_weights);
  state.step = 0;
  return state;
}

BiasCorrection advance_step(AdamState& state) {
  state.step += 1;
  const double t = static_cast<double>(state.step);
  return {1.0 - std::pow(kBeta1, t), 1.0 - std::pow(kBeta2, t)};
}

void adam_update(arma::mat& param, arma::mat& m, arma::mat& v, const arma::mat& g, double lr,
                 double c1, double c2) {
  arma::arma_assert_same_size(param, m, "adam_update: first moment");
  arma::arma_assert_same_size(param, v, "adam_update: second moment");
  arma::arma_assert_same_size(param, g, "adam_update: gradient");
  double* p = param.memptr();
  double* first = m.memptr();
  double* second = v.memptr();
  const double* gradient = g.memptr();
  // One pass per parameter. The stores keep the uncorrected moments; the corrected ones are
  // formed on the fly, and epsilon is added after the square root.
  for (arma::uword i = 0; i < param.n_elem; ++i) {
    first[i] = kBeta1 * first[i] + kOneMinusBeta1 * gradient[i];
    second[i] = kBeta2 * second[i] + kOneMinusBeta2 * (gradient[i] * gradient[i]);
    const double m_hat = first[i] / c1;
    const double v_hat = second[i] / c2;
    p[i] -= (lr * m_hat) / (std::sqrt(v_hat) + kEpsilon);
  }
}

}  // namespace tessarok
