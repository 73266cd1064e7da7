// Reading native values out of R values and lists. Every element access checks the list's length
// first: R's list accessors only warn past the end and then read whatever lies there.
#pragma once

#include <RcppArmadillo.h>

#include <string>

#include "model/output_terms.h"

namespace tessarok {

// Element i of `list`, or an error naming both lists when `list` is too short for `driver`.
SEXP list_element(const Rcpp::List& list, R_xlen_t i, const std::string& name,
                  const std::string& driver);

// A numeric matrix that carries its dimensions ("Not a matrix." otherwise).
arma::mat read_matrix(SEXP value);

// Any numeric vector or matrix, taken element by element in storage order.
arma::vec read_column(SEXP value);

// Any vector R can coerce to integers: one 0-based level per row (NA becomes a negative level).
LevelIndex read_levels(SEXP value);

// The training routine's `seed`, which is not used (set.seed() seeds R's generator): a single
// number from 0 to 2^32 - 1. Anything else is refused here, because casting NA, a negative or a
// too large double to an unsigned integer is undefined behaviour.
unsigned int read_seed(SEXP value);

}  // namespace tessarok
