// The concrete class of a node, from its kind tag, and the name Python shows
// for it: what the forms that open every kind of node share.
#pragma once

#include <stdexcept>
#include <type_traits>

#include "../envelopes/algebra/mix.h"
#include "../envelopes/algebra/shift_prod.h"
#include "../envelopes/algebra/sum.h"
#include "../envelopes/shapes/shapes.h"

namespace ondulix::bind {

// The class name Python shows for T.
template <class T>
constexpr const char* python_name() {
  if constexpr (std::is_same_v<T, Custom>)
    return "Custom";
  else if constexpr (std::is_same_v<T, EnvMix>)
    return "EnvMix";
  else if constexpr (std::is_same_v<T, EnvShift>)
    return "EnvShift";
  else if constexpr (std::is_same_v<T, EnvSum>)
    return "EnvSum";
  else if constexpr (std::is_same_v<T, EnvProd<float>>)
    return "RealEnvProd";
  else if constexpr (std::is_same_v<T, EnvProd<cfloat>>)
    return "COMPLEXEnvProd";
  else
    return T::kName;
}
template <class T>
inline constexpr const char* kPythonName = python_name<T>();

template <class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  return f(static_cast<const Kind&>(node));
}
// Both products share a tag; the concrete class decides.
template <template <class> class Kind, class F>
decltype(auto) visit_as(const AbstractEnvelope& node, F& f) {
  if (const auto* real = dynamic_cast<const Kind<float>*>(&node)) return f(*real);
  return f(static_cast<const Kind<cfloat>&>(node));
}

// Calls f with the node as its concrete class.
template <class F>
decltype(auto) visit(const AbstractEnvelope& node, F&& f) {
  switch (node.env_type()) {
#define ONDULIX_VISIT_KIND(kind, tag, role) \
  case EnvType::kind:                       \
    return visit_as<kind>(node, f);
    ONDULIX_ENV_KINDS(ONDULIX_VISIT_KIND)
#undef ONDULIX_VISIT_KIND
  }
  throw std::logic_error("A node of no known kind.");
}

}  // namespace ondulix::bind
