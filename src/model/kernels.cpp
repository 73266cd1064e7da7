#include "kernels.h"

#include <cmath>

arma::mat dense_layer(const arma::mat& a, const arma::mat& w, const arma::vec& b) {
  arma::mat z = a * w;
  z.each_row() += b.t();
  return z;
}

arma::mat relu(const arma::mat& z) {
  arma::mat r = z;
  r.transform([](double v) { return v < 0.0 ? 0.0 : v; });
  return r;
}

arma::mat sigmoid(const arma::mat& z) {
  arma::mat s = z;
  s.transform([](double v) { return 1.0 / (1.0 + std::exp(-v)); });
  return s;
}

arma::mat standardize(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var) {
  arma::mat u = z.each_row() - mean;
  // A true division by the standard deviation, not a multiplication by its reciprocal: the two
  // differ in the last bit and the training and inference passes must agree exactly.
  const arma::rowvec sd = arma::sqrt(var + 1e-5);
  u.each_row() /= sd;
  return u;
}

arma::mat scale_and_shift(const arma::mat& standardized, const arma::vec& gamma,
                          const arma::vec& beta) {
  arma::mat y = standardized;
  y.each_row() %= gamma.t();
  y.each_row() += beta.t();
  return y;
}

arma::mat batchnorm_transform(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var,
                              const arma::vec& gamma, const arma::vec& beta) {
  return scale_and_shift(standardize(z, mean, var), gamma, beta);
}

void add_skip_term(arma::mat& h, const arma::mat& layer_input, const arma::mat& residual_weights,
                   const arma::vec& residual_biases) {
  if (residual_weights.is_empty()) {
    h += layer_input;
  } else {
    h += dense_layer(layer_input, residual_weights, residual_biases);
  }
}

arma::mat project_input(const arma::mat& x, const MLPParams& params) {
  return dense_layer(x, params.proj_weights, params.proj_biases);
}

arma::mat interaction_layer(const arma::mat& x, const MLPParams& params) {
  const arma::vec scores = x * params.interaction_weights;
  arma::mat t = x.each_col() % scores;
  t += x;
  t.each_row() += params.interaction_biases.t();
  return t;
}

namespace {

arma::mat clamped_exp(const arma::mat& z) {
  arma::mat out = z;
  out.transform([](double v) {
    if (v < -50.0) v = -50.0;
    if (v > 20.0) v = 20.0;
    return std::exp(v);
  });
  return out;
}

// Row-wise softmax. The row maximum, the row sum and the division run column by column so
// that each row is processed from column 0 to K - 1, the order the losses are pinned to.
arma::mat row_softmax(const arma::mat& z) {
  if (z.n_cols == 0) return z;
  arma::vec row_max = z.col(0);
  for (arma::uword j = 1; j < z.n_cols; ++j) {
    for (arma::uword i = 0; i < z.n_rows; ++i) {
      if (z(i, j) > row_max(i)) row_max(i) = z(i, j);  // only a strictly greater value wins
    }
  }
  arma::mat e = arma::exp(z.each_col() - row_max);
  arma::vec row_sum = e.col(0);
  for (arma::uword j = 1; j < e.n_cols; ++j) row_sum += e.col(j);
  e.each_col() /= row_sum;
  return e;
}

}  // namespace

arma::mat output_activation(const arma::mat& z, int output_code) {
  switch (output_code) {
    case 0:
    case 3:
      return z;
    case 1:
      return sigmoid(z);
    case 4:
      return clamped_exp(z);
    default:
      return row_softmax(z);
  }
}
