#include "optim/adam.h"

#include <cmath>

#include "model/double_pairs.h"

namespace tessarok {

namespace {

// 1 - beta1 and 1 - beta2 as evaluated in double precision, not the decimal 0.1 and 0.001.
constexpr double kBeta1 = 0.9;
constexpr double kOneMinusBeta1 = 0.09999999999999998;
constexpr double kBeta2 = 0.999;
constexpr double kOneMinusBeta2 = 0.0010000000000000009;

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
  visit_field_members<false>([&](const char*, FieldExtent, auto member) {
    state.first.*member = zeros_like(params.*member);
    state.second.*member = zeros_like(params.*member);
  });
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
  // One pass per parameter, two entries at a time. The stores keep the uncorrected moments; the
  // corrected ones are formed on the fly, and epsilon is added after the square root.
  in_pairs(param.n_elem, [&](auto kind, arma::uword i) {
    const auto g_i = load(gradient + i, kind);
    const auto m_i = kBeta1 * load(first + i, kind) + kOneMinusBeta1 * g_i;
    const auto v_i = kBeta2 * load(second + i, kind) + kOneMinusBeta2 * (g_i * g_i);
    store(first + i, m_i);
    store(second + i, v_i);
    const auto m_hat = m_i / c1;
    const auto v_hat = v_i / c2;
    store(p + i, load(p + i, kind) - (lr * m_hat) / (sqrt(v_hat) + kAdamEpsilon));
  });
}

}  // namespace tessarok
