#include <stdexcept>

#include "../core/abstract_envelope.h"
#include "child.h"
#include "shift_prod.h"
#include "sum.h"

namespace ondulix {

namespace {
EnvPtr add_constant(const EnvPtr& e, double k) {
  checked_child(e, "Adding a constant");
  // 0.0 and -0.0 compare equal; NaN does not.
  if (k == 0.0) return e;
  throw std::invalid_argument("Cannot add a non-zero constant to an envelope");
}
}  // namespace

EnvPtr AbstractEnvelope::operator+(const double& k) const { return add_constant(self(), k); }

// The receiver is not a sum here (EnvSum overrides this); only one level of
// `other` is opened, which keeps sums flat and at the root.
EnvPtr AbstractEnvelope::operator+(const EnvPtr& other) const {
  checked_child(other, "EnvSum");
  auto sum = std::make_shared<EnvSum>();
  if (other->env_type() == EnvType::EnvSum) {
    const auto& theirs = static_cast<const EnvSum&>(*other).envs();
    sum->reserve(theirs.size() + 1);
    sum->append(self());
    for (const auto& e : theirs) sum->append(e);
  } else {
    sum->reserve(2);
    sum->append(self());
    sum->append(other);
  }
  return sum;
}

EnvPtr AbstractEnvelope::operator+=(const EnvPtr& other) { return (*this) + other; }

EnvPtr AbstractEnvelope::operator*(const float& a) const {
  return std::make_shared<EnvProd<float>>(self(), a);
}

EnvPtr AbstractEnvelope::operator*(const cfloat& z) const {
  return std::make_shared<EnvProd<cfloat>>(self(), z);
}

EnvPtr AbstractEnvelope::operator>>(const double& dt) const {
  return std::make_shared<EnvShift>(self(), dt);
}

EnvPtr operator+(double k, const EnvPtr& e) { return add_constant(e, k); }
EnvPtr operator*(float a, const EnvPtr& e) { return (*checked_child(e, "EnvProd")) * a; }
EnvPtr operator*(cfloat z, const EnvPtr& e) { return (*checked_child(e, "EnvProd")) * z; }

}  // namespace ondulix
