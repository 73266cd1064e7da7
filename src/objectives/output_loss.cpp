#include "output_loss.h"

#include <stdexcept>

#include "storage_order_sum.h"

namespace {

// Bounds that keep the logarithms of the cross-entropy codes finite. The upper bound also keeps
// log(1 - p) finite: 1 - 0.999999999 is 9.999999717180685e-10 in double precision.
constexpr double kProbabilityFloor = 1e-9;
constexpr double kProbabilityCeiling = 0.999999999;
// Poisson: only the logarithm sees the bounded rate, the linear term uses p itself.
constexpr double kRateFloor = 1e-12;

// The n x K matrix of per-element losses. arma::clamp leaves NaN unchanged, so a NaN output
// propagates into the loss instead of being bounded away.
arma::mat elementwise_loss(const arma::mat& p, const arma::mat& y, int output_code) {
  switch (output_code) {
    case 0:
      return arma::square(p - y);
    case 1: {
      const arma::mat bounded = arma::clamp(p, kProbabilityFloor, kProbabilityCeiling);
      return -(y % arma::log(bounded) + (1.0 - y) % arma::log(1.0 - bounded));
    }
    case 3:
      throw std::invalid_argument(
          "output_loss(): output code 3 is scored by the survival objectives");
    case 4: {
      const arma::mat bounded = arma::clamp(p, kRateFloor, arma::datum::inf);
      return p - y % arma::log(bounded);
    }
    default: {
      const arma::mat bounded = arma::clamp(p, kProbabilityFloor, kProbabilityCeiling);
      return -(y % arma::log(bounded));
    }
  }
}

}  // namespace

double output_loss(const arma::mat& p, const arma::mat& y, int output_code,
                   const arma::vec& row_weights, double normaliser) {
  const arma::mat loss = elementwise_loss(p, y, output_code);
  if (row_weights.is_empty()) {
    return sum_in_storage_order(loss) / static_cast<double>(y.n_rows);
  }
  // Row sums first (over the K columns in order), then the weighted sum over rows; the
  // element-wise product checks that there is one weight per row.
  const arma::vec row_loss = arma::sum(loss, 1);
  return sum_in_storage_order(row_weights % row_loss) / normaliser;
}
