// Matrix kernels shared by the forward passes and the objectives. Rows are observations.
// Each kernel fixes its order of floating-point steps so that every caller that recomputes a
// quantity gets bit-identical numbers.
#pragma once

#include <cstdint>
#include <cstring>

#include "core_armadillo.h"
#include "model/double_pairs.h"
#include "model/mlp_params.h"
#include "model/network_options.h"

namespace tessarok {

// The epsilon added to the batch variance before its square root, in training and inference.
constexpr double kNormEpsilon = 1e-5;

// The exponential output (Poisson) clamps the log mean to this range before exp(), so that the
// mean and its loss stay finite.
constexpr double kLogMeanFloor = -50.0;
constexpr double kLogMeanCeiling = 20.0;

// The `_into` and `_in_place` forms write into storage the caller keeps: a matrix that already
// has the result's size is overwritten without a heap allocation. The returning forms wrap them.

// A * W + 1 * b'. An empty operand gives the n x d_out zero matrix plus the bias.
arma::mat dense_layer(const arma::mat& a, const arma::mat& w, const arma::vec& b);
void dense_layer_into(const arma::mat& a, const arma::mat& w, const arma::vec& b, arma::mat& z);

// Adds b_j to every entry of column j of z.
void add_to_columns(arma::mat& z, const arma::vec& b);

// max(0, x) with the test x < 0, so -0.0 and NaN pass through unchanged.
arma::mat relu(const arma::mat& z);
void relu_into(const arma::mat& z, arma::mat& r);

// The rectifier of one value, x < 0 ? +0.0 : x, without a branch: the signs of a layer's inputs
// are as good as random, and a mispredicted branch per element costs more than the arithmetic.
// Clearing every bit gives +0.0; -0.0 and NaN fail the test and keep their bits.
inline double rectify(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  bits &= ~(std::uint64_t{0} - static_cast<std::uint64_t>(x < 0.0));
  std::memcpy(&x, &bits, sizeof bits);
  return x;
}

// The rectifier's slope at its input t: 1 where t > 0, 0 at 0 and at NaN. Converted from the
// comparison rather than selected, so that it needs no branch; gradients are multiplied by it,
// which keeps the sign and NaN of d * 0.
inline double rectifier_slope(double t) { return static_cast<double>(t > 0.0); }

// 1 / (1 + exp(-x)), unclamped.
arma::mat sigmoid(const arma::mat& z);
void sigmoid_in_place(arma::mat& z);

// (Z - 1 * mean) with column j divided by sqrt(var_j + 1e-5).
arma::mat standardize(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var);
// Its two steps: Z - 1 * mean, then column j divided by normalisation_sd(var_j) (`u` may be
// `centred` itself).
void centre_columns(const arma::mat& z, const arma::rowvec& mean, arma::mat& centred);
void divide_columns_by_sd(const arma::mat& centred, const arma::rowvec& var, arma::mat& u);
// sqrt(var + 1e-5), of one variance or of a pair of them.
template <typename Value>
Value normalisation_sd(Value var) {
  return sqrt(var + kNormEpsilon);
}

// Z - 1 * mean into `centred` and, in the same pass, the population variance of each column
// (divisor n; 0 for one row) into `var`. `mean` must be Armadillo's column mean of z: the
// variance is then Armadillo's own two-pass figure to the last bit, whose deviations mean - z are
// the centred values with their sign flipped, which neither their squares nor the square of
// their sum can tell apart.
void centre_columns_with_variance(const arma::mat& z, const arma::rowvec& mean, arma::mat& centred,
                                  arma::rowvec& var);

// The training pass's normalisation and rectifier in one sweep over the centred values:
// standardized = centred / sd, t = standardized * gamma + beta, r = rectify(t) and a copy of r in
// `h` (the layer's output before gates and dropout), each value rounded as the separate kernels
// round it.
void normalise_and_rectify(const arma::mat& centred, const arma::rowvec& var,
                           const arma::vec& gamma, const arma::vec& beta, arma::mat& standardized,
                           arma::mat& t, arma::mat& r, arma::mat& h);

// Column j of the standardised values times gamma_j, then plus beta_j.
arma::mat scale_and_shift(const arma::mat& standardized, const arma::vec& gamma,
                          const arma::vec& beta);
void scale_and_shift_into(const arma::mat& standardized, const arma::vec& gamma,
                          const arma::vec& beta, arma::mat& y);

// standardize, then scale_and_shift.
arma::mat batchnorm_transform(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var,
                              const arma::vec& gamma, const arma::vec& beta);

// Adds the skip term of a hidden layer to its output h: the layer input itself when
// `residual_weights` is empty (equal widths), else its projection, formed in full first.
void add_skip_term(arma::mat& h, const arma::mat& layer_input, const arma::mat& residual_weights,
                   const arma::vec& residual_biases);
// The same, forming the projected skip term in `projected_skip`.
void add_skip_term(arma::mat& h, const arma::mat& layer_input, const arma::mat& residual_weights,
                   const arma::vec& residual_biases, arma::mat& projected_skip);

// X * proj_weights + 1 * proj_biases'.
arma::mat project_input(const arma::mat& x, const MLPParams& params);

// X'_ij * s_i + X'_ij + q_j with s = X' * interaction_weights, in that order.
arma::mat interaction_layer(const arma::mat& x, const MLPParams& params);
// The same from the scores s = X' * interaction_weights and the interaction biases q.
void interaction_layer_into(const arma::mat& x, const arma::vec& scores, const arma::vec& biases,
                            arma::mat& t);

// The output activation of `output`: none for squared error and survival, the sigmoid, the
// clamped exponential for Poisson, or the row-wise softmax.
arma::mat output_activation(const arma::mat& z, OutputKind output);
void output_activation_in_place(arma::mat& z, OutputKind output);

}  // namespace tessarok
