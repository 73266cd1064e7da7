// Prediction of many rows a block at a time: the working memory of the forward pass stays that
// of one block whatever the number of rows, and the host can stop a long prediction between
// blocks.
#pragma once

#include <functional>

#include "model/mlp_params.h"
#include "model/network_options.h"
#include "model/output_terms.h"

namespace tessarok {

// Rows per block. A power of two, so that every block starts where a single pass over all rows
// would start a tile of the BLAS kernels: the blocked outputs are bit for bit those of one pass.
constexpr arma::uword kPredictionBlockRows = 4096;

// Rows that one forward pass of predict_in_blocks() holds at once.
arma::uword largest_block_rows(arma::uword n_rows);

// forward_inference over consecutive blocks of kPredictionBlockRows rows; the last block also
// takes the remainder, so that no block is small enough to send the products to another
// kernel. `before_block` runs before each block and may throw to abandon the prediction.
arma::mat predict_in_blocks(const MLPParams& params, const arma::mat& x,
                            const NetworkOptions& options, const OutputTerms& terms,
                            const std::function<void()>& before_block);

}  // namespace tessarok
