// Dropout masks of the training forward pass.
#pragma once

#include "core_armadillo.h"

namespace tessarok {

// The scaled keep mask for uniforms u and rate p: 1 / (1 - p) where u >= p (a draw equal to the
// rate keeps its unit), 0 elsewhere.
arma::mat dropout_mask(const arma::mat& uniforms, double rate);
void dropout_mask_in_place(arma::mat& uniforms, double rate);

// A mask for an n x h layer output: n * h uniform draws in column-major order (all rows of unit 0,
// then unit 1, ...), turned into dropout_mask. Draws nothing and returns an empty mask when the
// rate is not positive.
arma::mat draw_dropout_mask(arma::uword n_rows, arma::uword n_units, double rate);
// The same into `mask`, reusing its storage; an empty mask when the rate is not positive.
void draw_dropout_mask_into(arma::mat& mask, arma::uword n_rows, arma::uword n_units, double rate);

}  // namespace tessarok
