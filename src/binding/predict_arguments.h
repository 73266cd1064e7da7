// Where each argument of the prediction routine sits, laid out from the field list of MLPParams.
// The routine takes the new rows, then the model list's elements in model-list order up to the
// output terms (the per-grouping-factor tables), then the option values and the offset, then the
// output terms, then the group index of the rows: each output term next to the rows' data that
// it is applied with. The R layer's predict_arguments() (R/native.R) lays the call out alike.
// The routine's 24 arguments are fixed (src/binding/predict_entry.cpp asserts the count).
#pragma once

#include <cstddef>

#include "model/mlp_params.h"

namespace tessarok {

namespace predict_layout {

constexpr bool is_output_term(FieldExtent extent) {
  return extent == FieldExtent::per_group_factor;
}

// The number of fields of the list that are (or are not) output terms.
constexpr std::size_t count_fields(bool output_terms) {
  std::size_t count = 0;
  visit_field_members<true>([&](const char*, FieldExtent extent, auto) {
    if (is_output_term(extent) == output_terms) ++count;
  });
  return count;
}

// The output terms close the list, so that the two runs of model arguments, read one after
// the other, are the model list in its order.
constexpr bool output_terms_come_last() {
  bool seen_output_term = false;
  bool in_order = true;
  visit_field_members<true>([&](const char*, FieldExtent extent, auto) {
    if (is_output_term(extent)) {
      seen_output_term = true;
    } else if (seen_output_term) {
      in_order = false;
    }
  });
  return in_order;
}
static_assert(output_terms_come_last(),
              "the per-grouping-factor fields must close the list in visit_field_members");

}  // namespace predict_layout

// Argument positions (0-based) of the prediction routine.
namespace predict_argument {

constexpr std::size_t network_fields = predict_layout::count_fields(false);
constexpr std::size_t output_term_fields = predict_layout::count_fields(true);

constexpr std::size_t x = 0;
constexpr std::size_t first_network_field = x + 1;
constexpr std::size_t output_code = first_network_field + network_fields;
constexpr std::size_t residual = output_code + 1;
constexpr std::size_t gates = residual + 1;
constexpr std::size_t interaction = gates + 1;
constexpr std::size_t batch_norm = interaction + 1;
constexpr std::size_t projection_dim = batch_norm + 1;
constexpr std::size_t offset = projection_dim + 1;
constexpr std::size_t first_output_term_field = offset + 1;
constexpr std::size_t group_index = first_output_term_field + output_term_fields;
constexpr std::size_t count = group_index + 1;

}  // namespace predict_argument

}  // namespace tessarok
