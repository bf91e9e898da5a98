// The OpenMP runtime's environment variables whose values would end the
// process: found and taken out of the environment before the runtime first
// reads it, that is before any omp_* call or parallel loop.
#pragma once

#include <string>
#include <vector>

namespace ondulix {

struct SettingProblem {
  std::string variable;
  std::string value;
  std::string why;      // what is wrong with the value
  std::string instead;  // what applies now that it is ignored
};

// Unsets each such variable (the runtime then takes its default) and returns
// them, in the order checked; empty when every setting is usable. Valid
// values and the ones the runtime itself ignores with a warning are left.
std::vector<SettingProblem> drop_fatal_runtime_settings();

}  // namespace ondulix
