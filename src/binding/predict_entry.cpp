// The prediction routine and its registered entry.
// Rcpp must come before any other R header.
#include <RcppArmadillo.h>

#include <array>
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

}  // namespace tessarok

// The registered prediction routine. Its 24 arguments are fixed: callers rely on them, so a
// change to the field list that would move or add one stops the build here instead.
static_assert(tessarok::predict_argument::count == 24,
              "the prediction routine takes exactly 24 arguments");

// Converts the arguments, predicts, and turns any C++ exception into an R error carrying its
// message (BEGIN_RCPP / END_RCPP); the RNG scope keeps R's generator state consistent.
RcppExport SEXP _tessarok_tessarok_predict_cpp(
    SEXP xSEXP, SEXP weightsSEXP, SEXP biasesSEXP, SEXP gammaSEXP, SEXP betaSEXP,
    SEXP running_meanSEXP, SEXP running_varSEXP, SEXP residual_weightsSEXP,
    SEXP residual_biasesSEXP, SEXP gate_weightsSEXP, SEXP gate_biasesSEXP,
    SEXP interaction_weightsSEXP, SEXP interaction_biasesSEXP, SEXP proj_weightsSEXP,
    SEXP proj_biasesSEXP, SEXP output_codeSEXP, SEXP residualSEXP, SEXP gatesSEXP,
    SEXP interactionSEXP, SEXP batch_normSEXP, SEXP projection_dimSEXP, SEXP offsetSEXP,
    SEXP group_weightsSEXP, SEXP group_indexSEXP) {
  using namespace tessarok;
  namespace at = predict_argument;
  // The arguments by position, where the field list's layout reads them.
  const std::array<SEXP, at::count> arguments = {xSEXP,
                                                 weightsSEXP,
                                                 biasesSEXP,
                                                 gammaSEXP,
                                                 betaSEXP,
                                                 running_meanSEXP,
                                                 running_varSEXP,
                                                 residual_weightsSEXP,
                                                 residual_biasesSEXP,
                                                 gate_weightsSEXP,
                                                 gate_biasesSEXP,
                                                 interaction_weightsSEXP,
                                                 interaction_biasesSEXP,
                                                 proj_weightsSEXP,
                                                 proj_biasesSEXP,
                                                 output_codeSEXP,
                                                 residualSEXP,
                                                 gatesSEXP,
                                                 interactionSEXP,
                                                 batch_normSEXP,
                                                 projection_dimSEXP,
                                                 offsetSEXP,
                                                 group_weightsSEXP,
                                                 group_indexSEXP};
  // The model list elements in model-list order: the network's fields, then the output terms
  // that follow the offset.
  const auto network_begin = arguments.begin() + at::first_network_field;
  const auto output_terms_begin = arguments.begin() + at::first_output_term_field;
  std::vector<SEXP> model_elements(network_begin, network_begin + at::network_fields);
  model_elements.insert(model_elements.end(), output_terms_begin,
                        output_terms_begin + at::output_term_fields);
  BEGIN_RCPP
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
  result =
      Rcpp::wrap(tessarok_predict_cpp(x, model_elements, output_code, residual, gates, interaction,
                                      batch_norm, projection_dim, offset, group_index));
  return result;
  END_RCPP
}
