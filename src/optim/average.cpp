#include "optim/average.h"

#include "model/require_entries.h"

namespace tessarok {

namespace {

// Blends the entries of one field that the source's layout has (its layers, hidden layers or
// grouping factors), after checking that both sets reach the last of them.
template <typename Field>
void blend_field(Field& average, const Field& source, std::size_t entries, const char* name,
                 double decay) {
  if constexpr (is_sequence_field<Field>) {
    require_entries(average.size(), entries, "parameter average", name, "the source's layout");
    require_entries(source.size(), entries, "parameter average", name, "the source's layout");
    for (std::size_t i = 0; i < entries; ++i) blend(average[i], source[i], decay);
  } else {
    blend(average, source, decay);
  }
}

}  // namespace

void blend(arma::mat& average, const arma::mat& source, double decay) {
  if (average.is_empty()) return;
  const double keep_source = 1.0 - decay;  // formed once, in double precision
  average = average * decay + source * keep_source;
}

void update_average(MLPParams& average, const MLPParams& source, double decay) {
  // Every entry is blended on its own, so the order of the fields changes no value.
  visit_field_members<true>([&](const char* name, FieldExtent extent, auto member) {
    blend_field(average.*member, source.*member, expected_entries(source, extent), name, decay);
  });
}

}  // namespace tessarok
