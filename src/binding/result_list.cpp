#include "binding/result_list.h"

#include <stdexcept>

namespace tessarok {

namespace {

// One unnamed list element per entry; matrices keep their dimensions and column vectors become
// one-column matrices (RcppArmadillo's wrap of a column).
template <typename T>
Rcpp::List wrap_sequence(const std::vector<T>& entries) {
  Rcpp::List list(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) list[i] = Rcpp::wrap(entries[i]);
  return list;
}

Rcpp::NumericVector plain_vector(const arma::vec& values) {
  return Rcpp::NumericVector(values.begin(), values.end());
}

}  // namespace

Rcpp::List model_list_from_params(const MLPParams& params) {
  Rcpp::List list;
  for_each_field(params, [&](const char* name, const auto& field) {
    if constexpr (is_sequence_field<std::decay_t<decltype(field)>>) {
      list.push_back(wrap_sequence(field), name);
    } else {
      list.push_back(Rcpp::wrap(field), name);
    }
  });
  return list;
}

Rcpp::List training_result_list(const TrainingResult& result) {
  Rcpp::List list = model_list_from_params(result.params);
  // A run without a single epoch has no history to return (epochs = 0).
  if (result.epochs_run < 1) throw std::range_error("upper value must be greater than lower value");
  const arma::uword run = static_cast<arma::uword>(result.epochs_run);
  list.push_back(plain_vector(result.train_history.head(run)), "train_history");
  Rcpp::NumericVector valid = plain_vector(result.valid_history.head(run));
  if (!result.validation_on) std::fill(valid.begin(), valid.end(), NA_REAL);
  list.push_back(valid, "valid_history");
  list.push_back(plain_vector(result.lr_history.head(run)), "lr_history");
  list.push_back(Rcpp::IntegerVector::create(result.best_epoch), "best_epoch");
  list.push_back(Rcpp::IntegerVector::create(result.epochs_run), "epochs_run");
  return list;
}

}  // namespace tessarok
