// Registration: exactly the two .Call routines, and no lookup of other symbols. It sits at the
// top of src/ because R looks there to decide that the library is C++ and links it as such.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "binding/predict_entry.h"

extern "C" {
SEXP _tessarok_tessarok_train_cpp(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                  SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                  SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);

void R_init_tessarok(DllInfo* dll) {
  // The prediction row comes from the binding, which lays its arguments out from the field list.
  static const R_CallMethodDef call_methods[] = {
      {"_tessarok_tessarok_train_cpp", (DL_FUNC)&_tessarok_tessarok_train_cpp, 32},
      tessarok::predict_routine_registration(),
      {NULL, NULL, 0}};
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
}
