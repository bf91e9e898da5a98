#include "abstract_envelope.h"

#include "../persistence/byte_io.h"

namespace ondulix {

double AbstractEnvelope::duration() const {
  const double e = end();
  const double s = start();
  return e - s;
}

std::string AbstractEnvelope::to_string() const { return "AbstractEnvelope"; }

SerializedState AbstractEnvelope::serialization_state() const {
  std::vector<ChildRef> children;
  RecordSink measure(children);
  write_record(measure);
  SerializedState state;
  state.bytes.resize(measure.size());
  RecordSink out(state.bytes.data(), state.bytes.size());
  write_record(out);
  state.children.reserve(children.size());
  for (const ChildRef& c : children) state.children.push_back(c.node());
  return state;
}

EnvPtr AbstractEnvelope::self() const {
  return std::const_pointer_cast<AbstractEnvelope>(shared_from_this());
}

}  // namespace ondulix
