/*
 * Judges from a tree's size or span whether native work on it is long enough to release the
 * interpreter lock.
 */
#include <exception>

#include "../envelopes/algebra/sum.h"
#include "../envelopes/core/types.h"
#include "bind.h"

namespace ondulix::bind {

bool large_tree(const EnvPtr& env) {
  return env->env_type() == EnvType::EnvSum &&
         static_cast<const EnvSum&>(*env).size() >= kReleaseFrom;
}

bool worth_releasing(const EnvPtr& env, double resolution) {
  try {
    if (env->env_type() == EnvType::EnvSum) return large_tree(env);
    // Span over resolution estimates the samples: 2.0 at 0.5 gives 4.
    return (env->end() - env->start()) / resolution >= static_cast<double>(kReleaseSamples);
  } catch (const std::exception&) {
    return false;  // the decode itself reports what is wrong
  }
}

}  // namespace ondulix::bind
