// The prediction routine and its registered entry.
// Rcpp must come before any other R header.
#include <RcppArmadillo.h>

#include "binding/predict_entry.h"

#include <array>
#include <utility>
#include <vector>

#include "model/blocked_prediction.h"
#include "training/memory_estimate.h"
#include "binding/model_list.h"
#include "binding/mode_codes.h"
#include "binding/predict_arguments.h"
#include "binding/user_interrupt.h"

namespace tessarok {

// `model_elements`: the model list elements, in model-list order.
arma::mat tessarok_predict_cpp(const arma::mat& x, const std::vector<SEXP>& model_elements,
                               int output_code, bool residual, bool gates, bool interaction,
                               bool batch_norm, int projection_dim, const arma::mat& offset,
                               Rcpp::List group_index) {
  const MLPParams params = params_from_model_list(model_elements);
  const OutputTerms terms = output_terms_from_host(offset, params.n_group_factors(), group_index);

  const NetworkOptions options{output_kind_from_code(output_code),
                               residual,
                               gates,
                               interaction,
                               batch_norm,
                               projection_dim > 0};
  check_prediction_size(params, options, largest_block_rows(x.n_rows), x.n_cols,
                        memory_budget_bytes());
  UserInterruptPoll interrupts;
  return predict_in_blocks(params, x, options, terms, [&interrupts] { interrupts.check(); });
}

namespace {

using PredictArguments = std::array<SEXP, predict_argument::count>;

// The model list elements among the arguments, in model-list order: the network's fields, then
// the output terms that follow the offset.
std::vector<SEXP> model_elements_of(const PredictArguments& arguments) {
  using namespace predict_argument;
  const auto network_begin = arguments.begin() + first_network_field;
  const auto output_terms_begin = arguments.begin() + first_output_term_field;
  std::vector<SEXP> elements(network_begin, network_begin + network_fields);
  elements.insert(elements.end(), output_terms_begin, output_terms_begin + output_term_fields);
  return elements;
}

// Converts the arguments, predicts, and turns any C++ exception into an R error carrying its
// message (BEGIN_RCPP / END_RCPP); the RNG scope keeps R's generator state consistent.
SEXP predict_from_arguments(const PredictArguments& arguments) {
  BEGIN_RCPP
  namespace at = predict_argument;
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::traits::input_parameter<const arma::mat&>::type x(arguments[at::x]);
  Rcpp::traits::input_parameter<int>::type output_code(arguments[at::output_code]);
  Rcpp::traits::input_parameter<bool>::type residual(arguments[at::residual]);
  Rcpp::traits::input_parameter<bool>::type gates(arguments[at::gates]);
  Rcpp::traits::input_parameter<bool>::type interaction(arguments[at::interaction]);
  Rcpp::traits::input_parameter<bool>::type batch_norm(arguments[at::batch_norm]);
  Rcpp::traits::input_parameter<int>::type projection_dim(arguments[at::projection_dim]);
  Rcpp::traits::input_parameter<const arma::mat&>::type offset(arguments[at::offset]);
  Rcpp::traits::input_parameter<Rcpp::List>::type group_index(arguments[at::group_index]);
  result = Rcpp::wrap(tessarok_predict_cpp(x, model_elements_of(arguments), output_code, residual,
                                           gates, interaction, batch_norm, projection_dim, offset,
                                           group_index));
  return result;
  END_RCPP
}

// The entry R calls: a function of predict_argument::count SEXP arguments, one per position.
template <typename Positions>
struct PredictEntry;

template <std::size_t... Position>
struct PredictEntry<std::index_sequence<Position...>> {
  template <std::size_t>
  using Argument = SEXP;

  static SEXP call(Argument<Position>... arguments) {
    return predict_from_arguments(PredictArguments{arguments...});
  }
};

using PredictRoutine = PredictEntry<std::make_index_sequence<predict_argument::count>>;

}  // namespace

R_CallMethodDef predict_routine_registration() {
  return {"_tessarok_tessarok_predict_cpp", reinterpret_cast<DL_FUNC>(&PredictRoutine::call),
          static_cast<int>(predict_argument::count)};
}

}  // namespace tessarok
