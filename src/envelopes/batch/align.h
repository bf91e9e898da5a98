// Many delayed (and scaled) copies of one envelope as one flat sum whose
// children share the envelope's nodes.
#pragma once

#include <span>
#include <vector>

#include "../core/vocabulary.h"

namespace ondulix {

// The sum of env >> dt[i], child-major when `env` is a sum. Throws
// std::invalid_argument for a null `env` or a delay that is not finite.
EnvPtr align(const EnvPtr& env, const std::vector<double>& dt);
EnvPtr align(const EnvPtr& env, std::span<const double> dt);

// The sum of (env >> dt[i]) * amp[i]; T is float or cfloat. Throws
// std::runtime_error "dt and amp must have the same size." before building
// anything when the lengths differ, std::invalid_argument for a delay that is
// not finite or an amplitude that is not finite in single precision.
template <class T>
EnvPtr align(const EnvPtr& env, const std::vector<double>& dt, const std::vector<T>& amp);
template <class T>
EnvPtr align(const EnvPtr& env, std::span<const double> dt, std::span<const T> amp);

extern template EnvPtr align<float>(const EnvPtr&, const std::vector<double>&,
                                    const std::vector<float>&);
extern template EnvPtr align<cfloat>(const EnvPtr&, const std::vector<double>&,
                                     const std::vector<cfloat>&);
extern template EnvPtr align<float>(const EnvPtr&, std::span<const double>, std::span<const float>);
extern template EnvPtr align<cfloat>(const EnvPtr&, std::span<const double>,
                                     std::span<const cfloat>);

}  // namespace ondulix
