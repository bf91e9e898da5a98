#include "align.h"

#include <stdexcept>

#include "../algebra/child.h"
#include "../algebra/sum.h"
#include "../core/checks.h"

namespace ondulix {

namespace {

// One copy per delay of a non-sum envelope: the envelope's own operators put
// the shift below any product and fold it into an existing shift.
struct Delay {
  const std::vector<double>& dt;
  EnvPtr operator()(const AbstractEnvelope& env, std::size_t i) const { return env >> dt[i]; }
};

template <class T>
struct DelayAndScale {
  const std::vector<double>& dt;
  const std::vector<T>& amp;
  EnvPtr operator()(const AbstractEnvelope& env, std::size_t i) const {
    return *(env >> dt[i]) * amp[i];
  }
};

template <class Make>
EnvPtr align_tree(const EnvPtr& env, std::size_t count, const Make& make) {
  auto out = std::make_shared<EnvSum>();
  if (env->env_type() == EnvType::EnvSum) {
    // Child-major: all copies of the first child, then of the next.
    for (const auto& child : static_cast<const EnvSum&>(*env).envs()) {
      *out += align_tree(child, count, make);
    }
  } else {
    out->reserve(count);
    for (std::size_t i = 0; i < count; ++i) out->append(make(*env, i));
  }
  return out;
}

}  // namespace

EnvPtr align(const EnvPtr& env, const std::vector<double>& dt) {
  checked_child(env, "align");
  require_finite(dt, "align", "dt");
  return align_tree(env, dt.size(), Delay{dt});
}

template <class T>
EnvPtr align(const EnvPtr& env, const std::vector<double>& dt, const std::vector<T>& amp) {
  checked_child(env, "align");
  if (dt.size() != amp.size()) throw std::runtime_error("dt and amp must have the same size.");
  require_finite(dt, "align", "dt");
  require_finite_amp(amp, "align", "amp");
  return align_tree(env, dt.size(), DelayAndScale<T>{dt, amp});
}

template EnvPtr align<float>(const EnvPtr&, const std::vector<double>&, const std::vector<float>&);
template EnvPtr align<cfloat>(const EnvPtr&, const std::vector<double>&,
                              const std::vector<cfloat>&);

}  // namespace ondulix
