/*
 * Computes the steps of a network's forward pass on matrices: dense products with bias, rectifier
 * and sigmoid, batch normalisation, skip terms, the interaction layer and the output activation.
 * Normalisation runs as centring, division by the standard deviation, then scale and shift; one
 * fused sweep does the later two steps together with the rectifier, using the same arithmetic. The
 * functions keep no state between calls, so results depend only on the arguments. Vectors that
 * must match the columns are checked first, and a mismatch throws std::invalid_argument.
 */
#include "model/kernels.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "model/double_pairs.h"

namespace tessarok {

namespace {

// A per-column vector must match the columns exactly: a longer one would otherwise be read only
// in part, without a word.
void require_one_per_column(arma::uword length, arma::uword n_cols, const char* what) {
  if (length != n_cols) {
    throw std::invalid_argument("incompatible sizes: " + std::string(what) + " has " +
                                std::to_string(length) + " entries for " + std::to_string(n_cols) +
                                " columns");
  }
}

}  // namespace

void dense_layer_into(const arma::mat& a, const arma::mat& w, const arma::vec& b, arma::mat& z) {
  // The product gives z its size. The bias length is tested only afterwards, so a mismatch throws
  // with z already overwritten.
  z = a * w;
  add_to_columns(z, b);
}

arma::mat dense_layer(const arma::mat& a, const arma::mat& w, const arma::vec& b) {
  arma::mat z;
  dense_layer_into(a, w, b, z);
  return z;
}

void add_to_columns(arma::mat& z, const arma::vec& b) {
  // Column j plus b_j, one pass; each_row() += b.t() would first copy b into a row.
  require_one_per_column(b.n_elem, z.n_cols, "bias");
  for (arma::uword j = 0; j < z.n_cols; ++j) z.col(j) += b(j);
}

void relu_into(const arma::mat& z, arma::mat& r) {
  r.set_size(z.n_rows, z.n_cols);
  const double* in = z.memptr();
  double* out = r.memptr();
  // Storage is contiguous by column, so the matrix is walked as one flat array. A pair may
  // straddle two columns, which is harmless because each element is handled on its own.
  in_pairs(z.n_elem,
           [&](auto kind, arma::uword i) { store(out + i, rectify(load(in + i, kind))); });
}

arma::mat relu(const arma::mat& z) {
  arma::mat r;
  relu_into(z, r);
  return r;
}

void sigmoid_in_place(arma::mat& z) {
  // For very negative v the exponential overflows to infinity and the quotient becomes 0; for
  // large v it vanishes and the result is exactly 1. Neither end yields NaN.
  z.transform([](double v) { return 1.0 / (1.0 + std::exp(-v)); });
}

arma::mat sigmoid(const arma::mat& z) {
  arma::mat s = z;
  sigmoid_in_place(s);
  return s;
}

void centre_columns(const arma::mat& z, const arma::rowvec& mean, arma::mat& centred) {
  require_one_per_column(mean.n_elem, z.n_cols, "batch mean");
  centred.set_size(z.n_rows, z.n_cols);
  for (arma::uword j = 0; j < z.n_cols; ++j) centred.col(j) = z.col(j) - mean(j);
}

void centre_columns_with_variance(const arma::mat& z, const arma::rowvec& mean, arma::mat& centred,
                                  arma::rowvec& var) {
  require_one_per_column(mean.n_elem, z.n_cols, "batch mean");
  const arma::uword n = z.n_rows;
  const double n_value = static_cast<double>(n);
  centred.set_size(n, z.n_cols);
  var.set_size(z.n_cols);
  // Two columns side by side, two rows per step, as Armadillo pairs the rows of its sums.
  in_pairs(z.n_cols, [&](auto kind, arma::uword j) {
    // Neighbouring columns lie n elements apart, so a stride of n from row i of column j reaches
    // the same row of column j + 1. Giving centred the same row count lets the stores use that
    // stride too.
    const double* in = z.colptr(j);
    double* out = centred.colptr(j);
    const auto m = load(mean.memptr() + j, kind);
    auto squares = splat(0.0, kind);
    auto sum = splat(0.0, kind);
    arma::uword i = 0;
    // Written as i + 1 < n because n is unsigned: n - 1 would wrap round for a matrix without
    // rows.
    for (; i + 1 < n; i += 2) {
      const auto a = load_across(in + i, n, kind) - m;
      const auto b = load_across(in + i + 1, n, kind) - m;
      store_across(out + i, n, a);
      store_across(out + i + 1, n, b);
      // The two rows are added together before they join the running total. Another grouping could
      // change the last bit of the variance.
      squares = squares + (a * a + b * b);
      sum = sum + (a + b);
    }
    // An odd row count leaves one last row, which is added alone.
    if (i < n) {
      const auto a = load_across(in + i, n, kind) - m;
      store_across(out + i, n, a);
      squares = squares + a * a;
      sum = sum + a;
    }
    // The second term removes the error of a rounded mean. For 1, 2, 6 the deviations from 3 give
    // squares 14 and sum 0, so 14 / 3. Were the mean off at 3.5, squares would be 14.75 and sum
    // -1.5, and 14.75 - 2.25 / 3 is again 14.
    const auto variance = (squares - sum * sum / n_value) / n_value;
    for (int k = 0; k < lane_count(kind); ++k) {
      // With no rows this value is 0 / 0, so the row count is tested before finiteness. The
      // fallback rereads z after centred is filled, hence centred must be a separate matrix.
      const double v = lane(variance, k);
      // Armadillo falls back to a slower, robust form when the quick one overflows; so do we,
      // by asking it.
      var(j + k) = n < 2 ? 0.0 : std::isfinite(v) ? v : arma::var(z.col(j + k), 1);
    }
  });
}

void divide_columns_by_sd(const arma::mat& centred, const arma::rowvec& var, arma::mat& u) {
  // A true division by the standard deviation, not a multiplication by its reciprocal: the two
  // differ in the last bit and the training and inference passes must agree exactly.
  require_one_per_column(var.n_elem, centred.n_cols, "batch variance");
  if (&u != &centred) u.set_size(centred.n_rows, centred.n_cols);
  for (arma::uword j = 0; j < centred.n_cols; ++j) {
    // The epsilon inside the root keeps a constant column finite: its variance is 0, and its zeros
    // are divided by about 0.00316 instead of by 0.
    const double sd = normalisation_sd(var(j));
    const double* in = centred.colptr(j);
    double* out = u.colptr(j);
    in_pairs(centred.n_rows,
             [&](auto kind, arma::uword i) { store(out + i, load(in + i, kind) / sd); });
  }
}

void normalise_and_rectify(const arma::mat& centred, const arma::rowvec& var,
                           const arma::vec& gamma, const arma::vec& beta, arma::mat& standardized,
                           arma::mat& t, arma::mat& r, arma::mat& h) {
  require_one_per_column(var.n_elem, centred.n_cols, "batch variance");
  require_one_per_column(gamma.n_elem, centred.n_cols, "gamma");
  require_one_per_column(beta.n_elem, centred.n_cols, "beta");
  // All four outputs get their size before any column pointer is taken, since resizing may move
  // the storage. They must be distinct matrices, as each keeps a different stage or its own copy.
  for (arma::mat* out : {&standardized, &t, &r, &h}) {
    out->set_size(centred.n_rows, centred.n_cols);
  }
  for (arma::uword j = 0; j < centred.n_cols; ++j) {
    const double sd = normalisation_sd(var(j));
    const double g = gamma(j);
    const double b = beta(j);
    const double* in = centred.colptr(j);
    double* u = standardized.colptr(j);
    double* scaled = t.colptr(j);
    double* rectified = r.colptr(j);
    double* output = h.colptr(j);
    in_pairs(centred.n_rows, [&](auto kind, arma::uword i) {
      // With centred value 2, sd 2, gamma 3 and beta -5, u is 1, t is -2, and both r and h receive
      // 0.
      const auto u_i = load(in + i, kind) / sd;
      const auto t_i = u_i * g + b;
      store(u + i, u_i);
      store(scaled + i, t_i);
      const auto r_i = rectify(t_i);
      store(rectified + i, r_i);
      store(output + i, r_i);
    });
  }
}

arma::mat standardize(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var) {
  arma::mat u;
  centre_columns(z, mean, u);
  // Dividing in place works because each step loads its elements before storing to the same
  // positions.
  divide_columns_by_sd(u, var, u);
  return u;
}

void scale_and_shift_into(const arma::mat& standardized, const arma::vec& gamma,
                          const arma::vec& beta, arma::mat& y) {
  require_one_per_column(gamma.n_elem, standardized.n_cols, "gamma");
  require_one_per_column(beta.n_elem, standardized.n_cols, "beta");
  y.set_size(standardized.n_rows, standardized.n_cols);
  for (arma::uword j = 0; j < standardized.n_cols; ++j) {
    y.col(j) = standardized.col(j) * gamma(j) + beta(j);
  }
}

arma::mat scale_and_shift(const arma::mat& standardized, const arma::vec& gamma,
                          const arma::vec& beta) {
  arma::mat y;
  scale_and_shift_into(standardized, gamma, beta, y);
  return y;
}

arma::mat batchnorm_transform(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var,
                              const arma::vec& gamma, const arma::vec& beta) {
  return scale_and_shift(standardize(z, mean, var), gamma, beta);
}

void add_skip_term(arma::mat& h, const arma::mat& layer_input, const arma::mat& residual_weights,
                   const arma::vec& residual_biases, arma::mat& projected_skip) {
  if (residual_weights.is_empty()) {
    h += layer_input;
  } else {
    // The projection overwrites projected_skip, so that matrix must not be h, whose values are
    // still needed for the sum.
    dense_layer_into(layer_input, residual_weights, residual_biases, projected_skip);
    h += projected_skip;
  }
}

void add_skip_term(arma::mat& h, const arma::mat& layer_input, const arma::mat& residual_weights,
                   const arma::vec& residual_biases) {
  arma::mat projected_skip;
  add_skip_term(h, layer_input, residual_weights, residual_biases, projected_skip);
}

arma::mat project_input(const arma::mat& x, const MLPParams& params) {
  return dense_layer(x, params.proj_weights, params.proj_biases);
}

void interaction_layer_into(const arma::mat& x, const arma::vec& scores, const arma::vec& biases,
                            arma::mat& t) {
  require_one_per_column(biases.n_elem, x.n_cols, "interaction biases");
  if (scores.n_elem != x.n_rows) {
    throw std::invalid_argument("interaction scores: " + std::to_string(scores.n_elem) + " for " +
                                std::to_string(x.n_rows) + " rows");
  }
  t.set_size(x.n_rows, x.n_cols);
  // x_ij * s_i, then + x_ij, then + q_j: one pass, each step rounded as in three.
  for (arma::uword j = 0; j < x.n_cols; ++j) {
    const double* in = x.colptr(j);
    double* out = t.colptr(j);
    const double* s = scores.memptr();
    const double q = biases(j);
    // Scores go by row and biases by column. With x 2, score 0.5 and bias 1 the result is (1 + 2)
    // + 1 = 4; a zero score and bias return x unchanged.
    for (arma::uword i = 0; i < x.n_rows; ++i) out[i] = (in[i] * s[i] + in[i]) + q;
  }
}

arma::mat interaction_layer(const arma::mat& x, const MLPParams& params) {
  const arma::vec scores = x * params.interaction_weights;
  arma::mat t;
  interaction_layer_into(x, scores, params.interaction_biases, t);
  return t;
}

namespace {

void clamped_exp_in_place(arma::mat& z) {
  z.transform([](double v) {
    // NaN fails both tests and stays NaN. A log mean of 25 is cut to 20, and one of -60 is raised
    // to -50, which keeps the mean above zero.
    if (v < kLogMeanFloor) v = kLogMeanFloor;
    if (v > kLogMeanCeiling) v = kLogMeanCeiling;
    return std::exp(v);
  });
}

// Row-wise softmax in place. Each row is processed from column 0 to K - 1 (maximum, exponentials,
// sum, division), the order the losses are pinned to; a row at a time needs no scratch vectors.
void row_softmax_in_place(arma::mat& z) {
  const arma::uword n_cols = z.n_cols;
  for (arma::uword i = 0; i < z.n_rows; ++i) {
    double row_max = z(i, 0);
    for (arma::uword j = 1; j < n_cols; ++j) {
      if (z(i, j) > row_max) row_max = z(i, j);  // only a strictly greater value wins
    }
    // Subtracting the maximum makes the largest exponential 1, so finite scores neither overflow
    // nor sum to zero. A row of 1000 and 1001 becomes 0.368 and 1, then 0.269 and 0.731 after the
    // division, where exp(1000) would be infinite.
    for (arma::uword j = 0; j < n_cols; ++j) z(i, j) = std::exp(z(i, j) - row_max);
    double row_sum = z(i, 0);
    for (arma::uword j = 1; j < n_cols; ++j) row_sum += z(i, j);
    for (arma::uword j = 0; j < n_cols; ++j) z(i, j) /= row_sum;
  }
}

}  // namespace

void output_activation_in_place(arma::mat& z, OutputKind output) {
  switch (output) {
    case OutputKind::squared_error:
    case OutputKind::survival:
      return;
    case OutputKind::logistic:
      sigmoid_in_place(z);
      return;
    case OutputKind::poisson:
      clamped_exp_in_place(z);
      return;
    case OutputKind::softmax:
      // The softmax starts from column 0 of each row, so a matrix without columns must be kept
      // out.
      if (z.n_cols > 0) row_softmax_in_place(z);
      return;
  }
}

arma::mat output_activation(const arma::mat& z, OutputKind output) {
  arma::mat out = z;
  output_activation_in_place(out, output);
  return out;
}

}  // namespace tessarok
