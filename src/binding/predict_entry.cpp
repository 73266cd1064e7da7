// The prediction routine and its registered entry.
#include <RcppArmadillo.h>

#include <vector>

#include "model/blocked_prediction.h"
#include "training/memory_estimate.h"
#include "binding/model_list.h"
#include "binding/mode_codes.h"
#include "binding/user_interrupt.h"

namespace tessarok {

// `model_elements`: the 15 model list elements, in model-list order.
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

// Converts the 24 arguments, predicts, and turns any C++ exception into an R error carrying its
// message (BEGIN_RCPP / END_RCPP); the RNG scope keeps R's generator state consistent.
RcppExport SEXP _tessarok_tessarok_predict_cpp(
    SEXP xSEXP, SEXP weightsSEXP, SEXP biasesSEXP, SEXP gammaSEXP, SEXP betaSEXP,
    SEXP running_meanSEXP, SEXP running_varSEXP, SEXP residual_weightsSEXP,
    SEXP residual_biasesSEXP, SEXP gate_weightsSEXP, SEXP gate_biasesSEXP,
    SEXP interaction_weightsSEXP, SEXP interaction_biasesSEXP, SEXP proj_weightsSEXP,
    SEXP proj_biasesSEXP, SEXP output_codeSEXP, SEXP residualSEXP, SEXP gatesSEXP,
    SEXP interactionSEXP, SEXP batch_normSEXP, SEXP projection_dimSEXP, SEXP offsetSEXP,
    SEXP group_weightsSEXP, SEXP group_indexSEXP) {
  BEGIN_RCPP
  Rcpp::RObject result;
  Rcpp::RNGScope rng_scope;
  Rcpp::traits::input_parameter<const arma::mat&>::type x(xSEXP);
  Rcpp::traits::input_parameter<int>::type output_code(output_codeSEXP);
  Rcpp::traits::input_parameter<bool>::type residual(residualSEXP);
  Rcpp::traits::input_parameter<bool>::type gates(gatesSEXP);
  Rcpp::traits::input_parameter<bool>::type interaction(interactionSEXP);
  Rcpp::traits::input_parameter<bool>::type batch_norm(batch_normSEXP);
  Rcpp::traits::input_parameter<int>::type projection_dim(projection_dimSEXP);
  Rcpp::traits::input_parameter<const arma::mat&>::type offset(offsetSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type group_index(group_indexSEXP);
  // The model list elements in model-list order: group_weights comes last there.
  const std::vector<SEXP> model_elements = {weightsSEXP,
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
                                            group_weightsSEXP};
  result = Rcpp::wrap(tessarok::tessarok_predict_cpp(x, model_elements, output_code, residual,
                                                     gates, interaction, batch_norm, projection_dim,
                                                     offset, group_index));
  return result;
  END_RCPP
}
