// The registration row of the prediction routine.
#pragma once

#include <R_ext/Rdynload.h>

namespace tessarok {

// The prediction routine's name, entry and argument count. Its arguments follow the field list
// (binding/predict_arguments.h), so its entry and count are made from the list rather than
// written out, and the registration table takes them from here.
R_CallMethodDef predict_routine_registration();

}  // namespace tessarok
