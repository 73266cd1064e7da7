#include "objectives/output_loss.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace tessarok {

namespace {

double clamp(double v, double low, double high) {
  // NaN fails both tests and passes through, so a NaN output propagates into the loss.
  return v < low ? low : (v > high ? high : v);
}

// The loss of one element: prediction p, target y. A target of 0 or 1 skips the logarithm its
// term multiplies by 0 (one logarithm a row instead of one a class, for indicator rows of many
// classes): a clamped probability has a finite, negative logarithm, so that term is a zero the
// sum ignores, and every loss is the full formula's to the bit. A NaN prediction takes the full
// formula, so that it still propagates into the loss.
double element_loss(double p, double y, OutputKind output) {
  switch (output) {
    case OutputKind::squared_error:
      return (p - y) * (p - y);
    case OutputKind::logistic: {
      const double bounded = clamp(p, kProbabilityFloor, kProbabilityCeiling);
      if (y == 0.0) return -std::log(1.0 - bounded);
      if (y == 1.0) return -std::log(bounded);
      return -(y * std::log(bounded) + (1.0 - y) * std::log(1.0 - bounded));
    }
    case OutputKind::poisson:
      return p - y * std::log(clamp(p, kRateFloor, arma::datum::inf));
    case OutputKind::softmax:
    case OutputKind::survival:  // refused by output_loss()
      break;
  }
  if (y == 0.0 && !std::isnan(p)) return 0.0;
  return -(y * std::log(clamp(p, kProbabilityFloor, kProbabilityCeiling)));
}

}  // namespace

// The per-element losses are formed on the fly rather than in an n x K matrix: the training
// loop scores every batch, and the sums below fix the order of their terms anyway.
double output_loss(const arma::mat& p, const arma::mat& y, OutputKind output,
                   const arma::vec& row_weights, double normaliser) {
  if (output == OutputKind::survival) {
    throw std::invalid_argument(
        "output_loss(): the survival output is scored by the survival objectives");
  }
  arma::arma_assert_same_size(p, y, "output_loss: predictions and targets");
  if (row_weights.is_empty()) {
    // Every element in storage order, one after another.
    const double* predictions = p.memptr();
    const double* targets = y.memptr();
    double total = 0.0;
    for (arma::uword k = 0; k < p.n_elem; ++k) {
      total += element_loss(predictions[k], targets[k], output);
    }
    return total / static_cast<double>(y.n_rows);
  }
  if (row_weights.n_elem != p.n_rows) {
    throw std::invalid_argument("output_loss: " + std::to_string(row_weights.n_elem) +
                                " row weights for " + std::to_string(p.n_rows) + " rows");
  }
  // Row sums first (over the K columns in order), then the weighted sum over rows in order.
  double total = 0.0;
  for (arma::uword i = 0; i < p.n_rows; ++i) {
    double row_loss = 0.0;
    for (arma::uword j = 0; j < p.n_cols; ++j) {
      const double loss = element_loss(p(i, j), y(i, j), output);
      row_loss = j == 0 ? loss : row_loss + loss;
    }
    total += row_weights(i) * row_loss;
  }
  return total / normaliser;
}

}  // namespace tessarok
