// Finds the parameter entry and the Adam stores that a ParameterId names, so that tests can
// perturb a parameter or replay an update by name.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>

#include "gradients/backward_update.h"

using namespace tessarok;

inline arma::mat& parameter(MLPParams& p, const ParameterId& id) {
  arma::mat* found = nullptr;
  for_each_field(p, [&](const char* name, auto& field) {
    if (name == id.field && id.index < entry_count(field)) found = &field_entry(field, id.index);
  });
  if (found == nullptr) throw std::out_of_range("no parameter entry " + std::string(id.field));
  return *found;
}

struct MomentStores {
  arma::mat& m;
  arma::mat& v;
};

inline MomentStores moments(AdamState& s, const ParameterId& id) {
  return {parameter(s.first, id), parameter(s.second, id)};
}

inline std::string describe(const ParameterId& id) {
  return std::string(id.field) + "[" + std::to_string(id.index) + "]";
}

// In the core's namespace, where argument-dependent lookup finds them.
namespace tessarok {

inline bool operator==(const ParameterId& a, const ParameterId& b) {
  return a.field == b.field && a.index == b.index;
}

inline std::ostream& operator<<(std::ostream& out, const ParameterId& id) {
  return out << describe(id);
}

}  // namespace tessarok
