/*
 * Turns R values into Armadillo types and scalars, throwing a C++ exception when a list is too
 * short, a matrix has no dimensions or a seed is out of range. The readers share no state; vectors
 * pass through an Rcpp vector first, which does R's coercion.
 */
#include "binding/r_values.h"

namespace tessarok {

SEXP list_element(const Rcpp::List& list, R_xlen_t i, const std::string& name,
                  const std::string& driver) {
  const R_xlen_t size = list.size();
  if (i >= size) {
    throw std::invalid_argument("subscript out of bounds (index " + std::to_string(i) +
                                " >= vector size " + std::to_string(size) + "): '" + name +
                                "' has " + std::to_string(size) + " elements but '" + driver +
                                "' needs at least " + std::to_string(i + 1));
  }
  return list[i];
}

arma::mat read_matrix(SEXP value) {
  if (!Rf_isMatrix(value)) throw Rcpp::not_a_matrix();
  return Rcpp::as<arma::mat>(value);
}

arma::vec read_column(SEXP value) {
  const Rcpp::NumericVector values(value);
  return arma::vec(values.begin(), values.size());
}

LevelIndex read_levels(SEXP value) {
  const Rcpp::IntegerVector levels(value);
  return LevelIndex(reinterpret_cast<const std::int32_t*>(levels.begin()), levels.size());
}

unsigned int read_seed(SEXP value) {
  const double seed = Rcpp::as<double>(value);
  // The range test is negated so that NaN and NA, which fail every comparison, are refused too.
  // 4294967295.5 passes and truncates to 4294967295.
  if (!(seed >= 0 && seed < 4294967296.0)) {
    throw std::invalid_argument(
        "seed must be a number from 0 to 4294967295 (it is not used: set.seed() seeds the "
        "generator)");
  }
  return static_cast<unsigned int>(seed);
}

}  // namespace tessarok
