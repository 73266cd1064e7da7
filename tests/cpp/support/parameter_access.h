// Finds the parameter and the Adam stores that a ParameterId names, so that tests can perturb a
// parameter or replay an update by name.
#pragma once

#include <string>

#include "gradients/backward_update.h"

using namespace tessarok;

inline arma::mat& parameter(MLPParams& p, const ParameterId& id) {
  switch (id.kind) {
    case ParameterKind::group_weights: return p.group_weights.at(id.index);
    case ParameterKind::weights: return p.weights.at(id.index);
    case ParameterKind::biases: return p.biases.at(id.index);
    case ParameterKind::gamma: return p.gamma.at(id.index);
    case ParameterKind::beta: return p.beta.at(id.index);
    case ParameterKind::residual_weights: return p.residual_weights.at(id.index);
    case ParameterKind::residual_biases: return p.residual_biases.at(id.index);
    case ParameterKind::gate_weights: return p.gate_weights.at(id.index);
    case ParameterKind::gate_biases: return p.gate_biases.at(id.index);
    case ParameterKind::interaction_weights: return p.interaction_weights;
    case ParameterKind::interaction_biases: return p.interaction_biases;
    case ParameterKind::proj_weights: return p.proj_weights;
    case ParameterKind::proj_biases: return p.proj_biases;
  }
  throw std::logic_error("unknown parameter kind");
}

struct MomentStores {
  arma::mat& m;
  arma::mat& v;
};

inline MomentStores moments(AdamState& s, const ParameterId& id) {
  const std::size_t i = id.index;
  switch (id.kind) {
    case ParameterKind::group_weights: return {s.m_group_weights.at(i), s.v_group_weights.at(i)};
    case ParameterKind::weights: return {s.m_weights.at(i), s.v_weights.at(i)};
    case ParameterKind::biases: return {s.m_biases.at(i), s.v_biases.at(i)};
    case ParameterKind::gamma: return {s.m_gamma.at(i), s.v_gamma.at(i)};
    case ParameterKind::beta: return {s.m_beta.at(i), s.v_beta.at(i)};
    case ParameterKind::residual_weights:
      return {s.m_residual_weights.at(i), s.v_residual_weights.at(i)};
    case ParameterKind::residual_biases:
      return {s.m_residual_biases.at(i), s.v_residual_biases.at(i)};
    case ParameterKind::gate_weights: return {s.m_gate_weights.at(i), s.v_gate_weights.at(i)};
    case ParameterKind::gate_biases: return {s.m_gate_biases.at(i), s.v_gate_biases.at(i)};
    case ParameterKind::interaction_weights:
      return {s.m_interaction_weights, s.v_interaction_weights};
    case ParameterKind::interaction_biases:
      return {s.m_interaction_biases, s.v_interaction_biases};
    case ParameterKind::proj_weights: return {s.m_proj_weights, s.v_proj_weights};
    case ParameterKind::proj_biases: return {s.m_proj_biases, s.v_proj_biases};
  }
  throw std::logic_error("unknown parameter kind");
}

inline std::string describe(const ParameterId& id) {
  static const char* const names[] = {
      "group_weights",    "weights",         "biases",       "gamma",
      "beta",             "residual_weights", "residual_biases", "gate_weights",
      "gate_biases",      "interaction_weights", "interaction_biases", "proj_weights",
      "proj_biases"};
  return std::string(names[static_cast<int>(id.kind)]) + "[" + std::to_string(id.index) + "]";
}

// In the core's namespace, where argument-dependent lookup finds them.
namespace tessarok {

inline bool operator==(const ParameterId& a, const ParameterId& b) {
  return a.kind == b.kind && a.index == b.index;
}

inline std::ostream& operator<<(std::ostream& out, const ParameterId& id) {
  return out << describe(id);
}

}  // namespace tessarok
