// Matrix kernels shared by the forward passes and the objectives. Rows are observations.
// Each kernel fixes its order of floating-point steps so that every caller that recomputes a
// quantity gets bit-identical numbers.
#pragma once

#include "../core_armadillo.h"
#include "mlp_params.h"

// A * W + 1 * b'. An empty operand gives the n x d_out zero matrix plus the bias.
arma::mat dense_layer(const arma::mat& a, const arma::mat& w, const arma::vec& b);

// max(0, x) with the test x < 0, so -0.0 and NaN pass through unchanged.
arma::mat relu(const arma::mat& z);

// 1 / (1 + exp(-x)), unclamped.
arma::mat sigmoid(const arma::mat& z);

// (Z - 1 * mean) with column j divided by sqrt(var_j + 1e-5).
arma::mat standardize(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var);

// Column j of the standardised values times gamma_j, then plus beta_j.
arma::mat scale_and_shift(const arma::mat& standardized, const arma::vec& gamma,
                          const arma::vec& beta);

// standardize, then scale_and_shift.
arma::mat batchnorm_transform(const arma::mat& z, const arma::rowvec& mean, const arma::rowvec& var,
                              const arma::vec& gamma, const arma::vec& beta);

// Adds the skip term of a hidden layer to its output h: the layer input itself when
// `residual_weights` is empty (equal widths), else its projection, formed in full first.
void add_skip_term(arma::mat& h, const arma::mat& layer_input, const arma::mat& residual_weights,
                   const arma::vec& residual_biases);

// X * proj_weights + 1 * proj_biases'.
arma::mat project_input(const arma::mat& x, const MLPParams& params);

// X'_ij * s_i + X'_ij + q_j with s = X' * interaction_weights, in that order.
arma::mat interaction_layer(const arma::mat& x, const MLPParams& params);

// The output activation selected by output_code.
arma::mat output_activation(const arma::mat& z, int output_code);
