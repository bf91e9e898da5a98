#include <stdexcept>

#include "../core/abstract_envelope.h"
#include "../core/checks.h"
#include "child.h"
#include "shift_prod.h"
#include "sum.h"

namespace ondulix {

namespace {
// An envelope has no constant offset: a constant beside one must be zero
// (0.0 and -0.0 compare equal; NaN does not), and then leaves `e` as it is.
const EnvPtr& zero_constant(const EnvPtr& e, double k, const char* owner, const char* refusal) {
  checked_child(e, owner);
  if (k == 0.0) return e;
  throw std::invalid_argument(refusal);
}

EnvPtr add_constant(const EnvPtr& e, double k) {
  return zero_constant(e, k, "Adding a constant", "Cannot add a non-zero constant to an envelope");
}
}  // namespace

EnvPtr AbstractEnvelope::operator+(const double& k) const { return add_constant(self(), k); }

// The receiver is not a sum here (EnvSum overrides this); only one level of
// `other` is opened, which keeps sums flat and at the root.
EnvPtr AbstractEnvelope::operator+(const EnvPtr& other) const {
  checked_child(other, "EnvSum");
  auto sum = std::make_shared<EnvSum>();
  if (other->env_type() == EnvType::EnvSum) {
    sum->append(self());
    sum->append_children(static_cast<const EnvSum&>(*other));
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

EnvPtr AbstractEnvelope::operator-() const { return (*this) * -1.0f; }

EnvPtr AbstractEnvelope::operator-(const double& k) const {
  return zero_constant(self(), k, "Subtracting a constant",
                       "Cannot subtract a non-zero constant from an envelope");
}

EnvPtr AbstractEnvelope::operator-(const EnvPtr& other) const {
  return (*this) + -(*checked_child(other, "EnvSum"));
}

EnvPtr AbstractEnvelope::operator-=(const EnvPtr& other) {
  return (*this) += -(*checked_child(other, "EnvSum"));
}

// The inverse is rounded once, from double to the factor's precision, as a
// factor typed in Python is.
EnvPtr AbstractEnvelope::operator/(const double& k) const {
  require_divisor(k, "EnvProd", "divisor");
  return (*this) * static_cast<float>(1.0 / k);
}

EnvPtr AbstractEnvelope::operator/(const std::complex<double>& k) const {
  require_divisor(k, "EnvProd", "divisor");
  const std::complex<double> inverse = 1.0 / k;
  return (*this) * cfloat(static_cast<float>(inverse.real()), static_cast<float>(inverse.imag()));
}

EnvPtr operator+(double k, const EnvPtr& e) { return add_constant(e, k); }
EnvPtr operator*(float a, const EnvPtr& e) { return (*checked_child(e, "EnvProd")) * a; }
EnvPtr operator*(cfloat z, const EnvPtr& e) { return (*checked_child(e, "EnvProd")) * z; }

EnvPtr operator-(double k, const EnvPtr& e) {
  return -(*zero_constant(e, k, "Subtracting from a constant",
                          "Cannot subtract an envelope from a non-zero constant"));
}

}  // namespace ondulix
