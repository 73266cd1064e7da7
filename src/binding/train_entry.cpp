// The training entry. Registered with its full argument count so that R checks calls against
// it; it refuses to run until the training driver exists.
#include <Rcpp.h>

RcppExport SEXP _tessarok_tessarok_train_cpp(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                             SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                             SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                             SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP) {
  BEGIN_RCPP
  throw std::runtime_error("training is not available yet in this build of tessarok");
  END_RCPP
}
