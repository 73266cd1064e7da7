#include "binding/model_list.h"

#include "binding/host_values.h"

namespace tessarok {

namespace {

// Element i of a model list element, appended to the parameter sequence of the same name.
void append_entry(std::vector<arma::mat>& target, const Rcpp::List& list, R_xlen_t i,
                  const char* name, const char* driver) {
  target.push_back(read_matrix(list_element(list, i, name, driver)));
}

void append_entry(std::vector<arma::vec>& target, const Rcpp::List& list, R_xlen_t i,
                  const char* name, const char* driver) {
  target.push_back(read_column(list_element(list, i, name, driver)));
}

}  // namespace

MLPParams params_from_model_list(const Rcpp::List& weights, const Rcpp::List& biases,
                                 const Rcpp::List& gamma, const Rcpp::List& beta,
                                 const Rcpp::List& running_mean, const Rcpp::List& running_var,
                                 const Rcpp::List& residual_weights,
                                 const Rcpp::List& residual_biases, const Rcpp::List& gate_weights,
                                 const Rcpp::List& gate_biases, const arma::vec& interaction_weights,
                                 const arma::vec& interaction_biases, const arma::mat& proj_weights,
                                 const arma::vec& proj_biases, const Rcpp::List& group_weights) {
  MLPParams params;
  for (R_xlen_t i = 0; i < weights.size(); ++i) {
    append_entry(params.weights, weights, i, "weights", "weights");
    append_entry(params.biases, biases, i, "biases", "weights");
  }
  for (R_xlen_t j = 0; j < gamma.size(); ++j) {
    append_entry(params.gamma, gamma, j, "gamma", "gamma");
    append_entry(params.beta, beta, j, "beta", "gamma");
    append_entry(params.running_mean, running_mean, j, "running_mean", "gamma");
    append_entry(params.running_var, running_var, j, "running_var", "gamma");
    append_entry(params.residual_weights, residual_weights, j, "residual_weights", "gamma");
    append_entry(params.residual_biases, residual_biases, j, "residual_biases", "gamma");
    append_entry(params.gate_weights, gate_weights, j, "gate_weights", "gamma");
    append_entry(params.gate_biases, gate_biases, j, "gate_biases", "gamma");
  }
  params.interaction_weights = interaction_weights;
  params.interaction_biases = interaction_biases;
  params.proj_weights = proj_weights;
  params.proj_biases = proj_biases;
  for (R_xlen_t k = 0; k < group_weights.size(); ++k) {
    append_entry(params.group_weights, group_weights, k, "group_weights", "group_weights");
  }
  return params;
}

OutputTerms output_terms_from_host(const arma::mat& offset, const Rcpp::List& group_weights,
                                   const Rcpp::List& group_index) {
  OutputTerms terms;
  terms.offset = offset;
  for (R_xlen_t k = 0; k < group_weights.size(); ++k) {
    terms.group_index.push_back(
        read_levels(list_element(group_index, k, "group_index", "group_weights")));
  }
  return terms;
}

}  // namespace tessarok
