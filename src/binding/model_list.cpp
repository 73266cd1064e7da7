/*
 * Rebuilds the parameter set from R list elements by walking the field list of MLPParams, and
 * gathers the offset and group levels into output terms. Fields of one extent share a LeadingList,
 * so the visiting order decides which list sets their length.
 */
#include "binding/model_list.h"

#include "binding/r_values.h"

namespace tessarok {

namespace {

// The length of the list that leads an extent, and its name for error messages.
struct LeadingList {
  const char* name = nullptr;
  R_xlen_t length = 0;
};

// The pointer is never read; its type alone selects the matrix or the column overload.
arma::mat read_entry(SEXP value, const arma::mat*) { return read_matrix(value); }
arma::vec read_entry(SEXP value, const arma::vec*) { return read_column(value); }

template <typename Field>
void read_field(Field& target, SEXP element, const char* name, LeadingList& leader) {
  if constexpr (is_sequence_field<Field>) {
    const Rcpp::List list(element);
    // The first list of an extent fixes the count: after one of length 3, later lists are read at
    // positions 0 to 2 and further entries are ignored.
    if (leader.name == nullptr) leader = {name, list.size()};
    using Store = typename Field::value_type;
    for (R_xlen_t i = 0; i < leader.length; ++i) {
      target.push_back(
          read_entry(list_element(list, i, name, leader.name), static_cast<const Store*>(nullptr)));
    }
  } else {
    target = Rcpp::as<Field>(element);
  }
}

}  // namespace

MLPParams params_from_model_list(const std::vector<SEXP>& elements) {
  MLPParams params;
  LeadingList leaders[4];  // one per FieldExtent
  std::size_t position = 0;
  // Elements are matched to fields by position only, so their order must be the visiting order;
  // at() throws if there are too few.
  visit_field_members<true>([&](const char* name, FieldExtent extent, auto member) {
    read_field(params.*member, elements.at(position++), name, leaders[static_cast<int>(extent)]);
  });
  return params;
}

OutputTerms output_terms_from_host(const arma::mat& offset, std::size_t n_factors,
                                   const Rcpp::List& group_index) {
  OutputTerms terms;
  terms.offset = offset;
  for (std::size_t k = 0; k < n_factors; ++k) {
    terms.group_index.push_back(read_levels(
        list_element(group_index, static_cast<R_xlen_t>(k), "group_index", "group_weights")));
  }
  return terms;
}

}  // namespace tessarok
