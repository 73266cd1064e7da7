// Registration: exactly the two .Call routines, and no lookup of other symbols. It sits at the
// top of src/ because R looks there to decide that the library is C++ and links it as such.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

extern "C" {
SEXP _tessarok_tessarok_train_cpp(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                  SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                  SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP _tessarok_tessarok_predict_cpp(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                    SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP,
                                    SEXP, SEXP, SEXP, SEXP);

static const R_CallMethodDef call_methods[] = {
    {"_tessarok_tessarok_train_cpp", (DL_FUNC)&_tessarok_tessarok_train_cpp, 32},
    {"_tessarok_tessarok_predict_cpp", (DL_FUNC)&_tessarok_tessarok_predict_cpp, 24},
    {NULL, NULL, 0}};

void R_init_tessarok(DllInfo* dll) {
  R_registerRoutines(dll, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(dll, FALSE);
}
}
