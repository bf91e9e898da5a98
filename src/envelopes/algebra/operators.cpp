#include <stdexcept>

#include "../core/abstract_envelope.h"

namespace ondulix {

namespace {
EnvPtr add_constant(const EnvPtr& e, double k) {
  // 0.0 and -0.0 compare equal; NaN does not.
  if (k == 0.0) return e;
  throw std::invalid_argument("Cannot add a non-zero constant to an envelope");
}
}  // namespace

EnvPtr AbstractEnvelope::operator+(const double& k) const { return add_constant(self(), k); }

EnvPtr AbstractEnvelope::operator+(const EnvPtr&) const {
  throw std::runtime_error("NOT implemented.");
}

EnvPtr AbstractEnvelope::operator+=(const EnvPtr& other) { return (*this) + other; }

EnvPtr AbstractEnvelope::operator*(const float&) const {
  throw std::runtime_error("NOT implemented.");
}

EnvPtr AbstractEnvelope::operator*(const cfloat&) const {
  throw std::runtime_error("NOT implemented.");
}

EnvPtr AbstractEnvelope::operator>>(const double&) const {
  throw std::runtime_error("NOT implemented.");
}

EnvPtr operator+(double k, const EnvPtr& e) { return add_constant(e, k); }
EnvPtr operator*(float a, const EnvPtr& e) { return (*e) * a; }
EnvPtr operator*(cfloat z, const EnvPtr& e) { return (*e) * z; }

}  // namespace ondulix
