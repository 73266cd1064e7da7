/*
 * Subsets the per-row offset and factor levels, then adds them to the output pre-activation; both
 * steps match by position, so a record must be subset with the same row list as its inputs.
 */
#include "model/output_terms.h"

#include <stdexcept>
#include <string>

namespace tessarok {

OutputTerms select_rows(const OutputTerms& source, const arma::uvec& rows) {
  OutputTerms out;
  // Emptiness must survive the subset, because apply_output_terms reads it as no offset.
  if (!source.offset.is_empty()) out.offset = source.offset.rows(rows);
  out.group_index.resize(source.group_index.size());
  for (std::size_t g = 0; g < source.group_index.size(); ++g) {
    out.group_index[g] = source.group_index[g].elem(rows);
  }
  return out;
}

void apply_output_terms(arma::mat& z, const MLPParams& params, const OutputTerms& terms) {
  if (!terms.offset.is_empty()) z += terms.offset;

  const std::size_t n_factors = terms.group_index.size();
  // Surplus tables are accepted: with two tables and one index vector, only table 0 contributes.
  if (n_factors > params.group_weights.size()) {
    throw std::invalid_argument(
        "group terms: " + std::to_string(n_factors) + " group index vectors but only " +
        std::to_string(params.group_weights.size()) + " group weight tables");
  }
  for (std::size_t g = 0; g < n_factors; ++g) {
    const arma::mat& table = params.group_weights[g];
    const LevelIndex& levels = terms.group_index[g];
    // On this error z already holds the offset and the earlier factors' terms.
    if (table.n_cols != z.n_cols) {
      throw std::invalid_argument("group terms: table " + std::to_string(g + 1) + " has " +
                                  std::to_string(table.n_cols) + " columns but the network has " +
                                  std::to_string(z.n_cols) + " outputs");
    }
    // Levels {2, -1, 0} add table row 2 to z row 0, skip row 1 and add table row 0 to z row 2.
    for (arma::uword j = 0; j < levels.n_elem; ++j) {
      const std::int32_t level = levels(j);
      // row() checks both indices, so a level past the table or a position past the rows is
      // an index error rather than a stray read.
      if (level >= 0) z.row(j) += table.row(static_cast<arma::uword>(level));
    }
  }
}

}  // namespace tessarok
