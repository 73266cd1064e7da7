#include "model/blocked_prediction.h"

#include <algorithm>

#include "model/forward_inference.h"

namespace tessarok {

namespace {

// Offsets with another row count, or level vectors longer than x, are caller errors that one
// pass over all rows reports; blocks would cut them silently.
bool terms_fit_rows(const OutputTerms& terms, arma::uword n_rows) {
  if (!terms.offset.is_empty() && terms.offset.n_rows != n_rows) return false;
  return std::all_of(terms.group_index.begin(), terms.group_index.end(),
                     [n_rows](const LevelIndex& levels) { return levels.n_elem <= n_rows; });
}

// The terms of rows first ... last. A level vector shorter than the rows leaves the rows past
// its end without a group term, as it does in one pass.
OutputTerms block_terms(const OutputTerms& terms, arma::uword first, arma::uword last) {
  OutputTerms block;
  if (!terms.offset.is_empty()) block.offset = terms.offset.rows(first, last);
  block.group_index.reserve(terms.group_index.size());
  for (const LevelIndex& levels : terms.group_index) {
    block.group_index.push_back(
        first < levels.n_elem ? LevelIndex(levels.subvec(first, std::min(last, levels.n_elem - 1)))
                              : LevelIndex());
  }
  return block;
}

}  // namespace

arma::uword largest_block_rows(arma::uword n_rows) {
  return n_rows / kPredictionBlockRows < 2 ? n_rows
                                           : kPredictionBlockRows + n_rows % kPredictionBlockRows;
}

arma::mat predict_in_blocks(const MLPParams& params, const arma::mat& x,
                            const NetworkOptions& options, const OutputTerms& terms,
                            const std::function<void()>& before_block) {
  const arma::uword n_rows = x.n_rows;
  if (largest_block_rows(n_rows) == n_rows || !terms_fit_rows(terms, n_rows)) {
    before_block();
    return forward_inference(params, x, options, terms);
  }
  const arma::uword n_blocks = n_rows / kPredictionBlockRows;
  arma::mat out;
  for (arma::uword b = 0; b < n_blocks; ++b) {
    before_block();
    const arma::uword first = b * kPredictionBlockRows;
    const arma::uword last = b + 1 < n_blocks ? first + kPredictionBlockRows - 1 : n_rows - 1;
    const arma::mat block =
        forward_inference(params, x.rows(first, last), options, block_terms(terms, first, last));
    if (b == 0) out.set_size(n_rows, block.n_cols);
    out.rows(first, last) = block;
  }
  return out;
}

}  // namespace tessarok
