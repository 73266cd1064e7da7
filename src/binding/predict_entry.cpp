// The prediction routine and its registered entry.
#include <RcppArmadillo.h>

#include "model/blocked_prediction.h"
#include "training/memory_estimate.h"
#include "binding/model_list.h"
#include "binding/user_interrupt.h"

namespace tessarok {

arma::mat tessarok_predict_cpp(const arma::mat& x, Rcpp::List weights, Rcpp::List biases,
                               Rcpp::List gamma, Rcpp::List beta, Rcpp::List running_mean,
                               Rcpp::List running_var, Rcpp::List residual_weights,
                               Rcpp::List residual_biases, Rcpp::List gate_weights,
                               Rcpp::List gate_biases, arma::vec interaction_weights,
                               arma::vec interaction_biases, arma::mat proj_weights,
                               arma::vec proj_biases, int output_code, bool residual, bool gates,
                               bool interaction, bool batch_norm, int projection_dim,
                               const arma::mat& offset, Rcpp::List group_weights,
                               Rcpp::List group_index) {
  const MLPParams params = params_from_model_list(
      weights, biases, gamma, beta, running_mean, running_var, residual_weights, residual_biases,
      gate_weights, gate_biases, interaction_weights, interaction_biases, proj_weights,
      proj_biases, group_weights);
  const OutputTerms terms = output_terms_from_host(offset, group_weights, group_index);

  const NetworkOptions options{output_code, residual, gates, interaction, batch_norm,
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
  Rcpp::traits::input_parameter<Rcpp::List>::type weights(weightsSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type biases(biasesSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type gamma(gammaSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type beta(betaSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type running_mean(running_meanSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type running_var(running_varSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type residual_weights(residual_weightsSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type residual_biases(residual_biasesSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type gate_weights(gate_weightsSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type gate_biases(gate_biasesSEXP);
  Rcpp::traits::input_parameter<arma::vec>::type interaction_weights(interaction_weightsSEXP);
  Rcpp::traits::input_parameter<arma::vec>::type interaction_biases(interaction_biasesSEXP);
  Rcpp::traits::input_parameter<arma::mat>::type proj_weights(proj_weightsSEXP);
  Rcpp::traits::input_parameter<arma::vec>::type proj_biases(proj_biasesSEXP);
  Rcpp::traits::input_parameter<int>::type output_code(output_codeSEXP);
  Rcpp::traits::input_parameter<bool>::type residual(residualSEXP);
  Rcpp::traits::input_parameter<bool>::type gates(gatesSEXP);
  Rcpp::traits::input_parameter<bool>::type interaction(interactionSEXP);
  Rcpp::traits::input_parameter<bool>::type batch_norm(batch_normSEXP);
  Rcpp::traits::input_parameter<int>::type projection_dim(projection_dimSEXP);
  Rcpp::traits::input_parameter<const arma::mat&>::type offset(offsetSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type group_weights(group_weightsSEXP);
  Rcpp::traits::input_parameter<Rcpp::List>::type group_index(group_indexSEXP);
  result = Rcpp::wrap(tessarok::tessarok_predict_cpp(
      x, weights, biases, gamma, beta, running_mean, running_var, residual_weights,
      residual_biases, gate_weights, gate_biases, interaction_weights, interaction_biases,
      proj_weights, proj_biases, output_code, residual, gates, interaction, batch_norm,
      projection_dim, offset, group_weights, group_index));
  return result;
  END_RCPP
}
