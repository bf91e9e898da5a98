#include "abstract_envelope.h"

namespace ondulix {

double AbstractEnvelope::duration() const {
  const double e = end();
  const double s = start();
  return e - s;
}

std::string AbstractEnvelope::to_string() const { return "AbstractEnvelope"; }

EnvPtr AbstractEnvelope::self() const {
  return std::const_pointer_cast<AbstractEnvelope>(shared_from_this());
}

}  // namespace ondulix
