// The complete parameter set of one network, and the one list of its fields.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "core_armadillo.h"

namespace tessarok {

struct MLPParams {
  std::vector<arma::mat> weights;           // L dense layers, d_l x d_{l+1}
  std::vector<arma::vec> biases;            // L, length d_{l+1}
  std::vector<arma::vec> gamma;             // L - 1, batch-normalisation scale
  std::vector<arma::vec> beta;              // L - 1, batch-normalisation shift
  std::vector<arma::vec> running_mean;      // L - 1
  std::vector<arma::vec> running_var;       // L - 1
  std::vector<arma::mat> residual_weights;  // L - 1; 0 x 0 selects the identity skip
  std::vector<arma::vec> residual_biases;   // L - 1; empty with an identity skip
  std::vector<arma::mat> gate_weights;      // L - 1; 0 x 0 when gates are off
  std::vector<arma::vec> gate_biases;       // L - 1
  arma::vec interaction_weights;            // d_0, or empty
  arma::vec interaction_biases;             // d_0, or empty
  arma::mat proj_weights;                   // p x d_0, or empty
  arma::vec proj_biases;                    // d_0, or empty
  std::vector<arma::mat> group_weights;     // one n_g x K table per grouping factor

  std::size_t n_layers() const { return weights.size(); }
  std::size_t n_hidden() const { return gamma.size(); }
  std::size_t n_group_factors() const { return group_weights.size(); }
};

// How many entries a field holds. The first field of each extent in the list below (weights,
// gamma, group_weights) sets the count for the others of its extent.
enum class FieldExtent { per_layer, per_hidden_layer, single, per_group_factor };

// Every field of MLPParams, once, in the order of the model list R stores, which must not
// change: visit(name, extent, member pointer). The names are the model list's element names.
// Without running statistics the visit skips running_mean and running_var, which follow the
// batch statistics and are not trained by gradient.
//
// A new field goes here and in the struct above; everything that walks the fields (the Adam
// moments, the parameter average, the conversions to and from R, the test helpers) follows.
template <bool kWithRunningStatistics, typename Visit>
constexpr void visit_field_members(Visit&& visit) {
  visit("weights", FieldExtent::per_layer, &MLPParams::weights);
  visit("biases", FieldExtent::per_layer, &MLPParams::biases);
  visit("gamma", FieldExtent::per_hidden_layer, &MLPParams::gamma);
  visit("beta", FieldExtent::per_hidden_layer, &MLPParams::beta);
  if constexpr (kWithRunningStatistics) {
    visit("running_mean", FieldExtent::per_hidden_layer, &MLPParams::running_mean);
    visit("running_var", FieldExtent::per_hidden_layer, &MLPParams::running_var);
  }
  visit("residual_weights", FieldExtent::per_hidden_layer, &MLPParams::residual_weights);
  visit("residual_biases", FieldExtent::per_hidden_layer, &MLPParams::residual_biases);
  visit("gate_weights", FieldExtent::per_hidden_layer, &MLPParams::gate_weights);
  visit("gate_biases", FieldExtent::per_hidden_layer, &MLPParams::gate_biases);
  visit("interaction_weights", FieldExtent::single, &MLPParams::interaction_weights);
  visit("interaction_biases", FieldExtent::single, &MLPParams::interaction_biases);
  visit("proj_weights", FieldExtent::single, &MLPParams::proj_weights);
  visit("proj_biases", FieldExtent::single, &MLPParams::proj_biases);
  visit("group_weights", FieldExtent::per_group_factor, &MLPParams::group_weights);
}

// The visit covers every member: a field added to the struct but not to the list stops the build.
// (Only the padding that aligns the whole struct, smaller than any field, is not visited.)
constexpr std::size_t visited_field_bytes() {
  std::size_t bytes = 0;
  visit_field_members<true>([&](const char*, FieldExtent, auto member) {
    bytes += sizeof(std::declval<MLPParams&>().*member);
  });
  return bytes;
}
static_assert(sizeof(MLPParams) - visited_field_bytes() < alignof(MLPParams),
              "every MLPParams field must be listed in visit_field_members");

// visit(name, field) for every field of `params` (const or not), in model-list order.
template <typename Params, typename Visit>
void for_each_field(Params& params, Visit&& visit) {
  visit_field_members<true>(
      [&](const char* name, FieldExtent, auto member) { visit(name, params.*member); });
}

// The same over the fields trained by gradient: all but running_mean and running_var.
template <typename Params, typename Visit>
void for_each_trained_field(Params& params, Visit&& visit) {
  visit_field_members<false>(
      [&](const char* name, FieldExtent, auto member) { visit(name, params.*member); });
}

// The entries a field of `params` should have: its count of layers, hidden layers or grouping
// factors, as given by the field that leads its extent, or 1 for a single value.
inline std::size_t expected_entries(const MLPParams& params, FieldExtent extent) {
  switch (extent) {
    case FieldExtent::per_layer:
      return params.n_layers();
    case FieldExtent::per_hidden_layer:
      return params.n_hidden();
    case FieldExtent::per_group_factor:
      return params.n_group_factors();
    case FieldExtent::single:
      break;
  }
  return 1;
}

template <typename Field>
constexpr bool is_sequence_field = !std::is_base_of_v<arma::mat, std::remove_const_t<Field>>;

// The number of entries of a field: a sequence's size, or 1 for a single value.
template <typename Field>
std::size_t entry_count(const Field& field) {
  if constexpr (is_sequence_field<Field>) {
    return field.size();
  } else {
    return 1;
  }
}

// Entry `index` of a field, unchecked: a sequence's element, or the single value itself.
template <typename Field>
auto& field_entry(Field& field, std::size_t index) {
  if constexpr (is_sequence_field<Field>) {
    return field[index];
  } else {
    return field;
  }
}

// The model-list name of a field.
template <typename Field>
const char* field_name(Field MLPParams::*member) {
  const char* found = "";
  visit_field_members<true>([&](const char* name, FieldExtent, auto candidate) {
    if constexpr (std::is_same_v<decltype(candidate), Field MLPParams::*>) {
      if (candidate == member) found = name;
    }
  });
  return found;
}

}  // namespace tessarok
