// Per-row additive terms of the output layer: an optional offset and, per grouping factor, the
// level of each row. The record travels with the rows it describes.
#pragma once

#include <cstdint>
#include <vector>

#include "core_armadillo.h"
#include "model/mlp_params.h"

namespace tessarok {

// 0-based levels of one grouping factor; a negative level means "no term for this row".
using LevelIndex = arma::Col<std::int32_t>;

struct OutputTerms {
  arma::mat offset;                     // n x K, or 0 x 0 for no offset
  std::vector<LevelIndex> group_index;  // one vector per grouping factor
};

// The record restricted to `rows` (0-based, in that order, repeats allowed).
OutputTerms select_rows(const OutputTerms& source, const arma::uvec& rows);

// Adds the offset, then every factor's group term, to the output pre-activation z in place.
void apply_output_terms(arma::mat& z, const MLPParams& params, const OutputTerms& terms);

}  // namespace tessarok
