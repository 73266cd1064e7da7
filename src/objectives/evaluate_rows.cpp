#include "objectives/evaluate_rows.h"

#include "model/forward_inference.h"
#include "numeric/ordered_sums.h"

namespace tessarok {

double evaluate_rows(const MLPParams& params, const arma::mat& x, const arma::mat& y,
                     const NetworkOptions& options, const SurvivalOptions& survival,
                     const OutputTerms& terms, const arma::vec& row_weights) {
  const arma::mat p = forward_inference(params, x, options, terms);
  // The set's own weights, not rescaled: dividing by their sum makes a weighted score a
  // weighted mean. The Cox objective ignores it and divides by its weighted events.
  const double weight_sum = sum_in_storage_order(row_weights);
  return objective_loss(p, y, options, survival, row_weights, weight_sum);
}

}  // namespace tessarok
