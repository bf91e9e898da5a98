/*
 * Dispatches on an envelope kind to that kind's own deserialize, through a switch generated from
 * the kind table, so a new leaf row gets its case without an edit here.
 */
#include <stdexcept>

#include "../core/shape_reader.h"
#include "every_shape.h"

namespace ondulix {

EnvPtr read_shape(EnvType type, std::string_view data, std::size_t& pos) {
  switch (type) {
#define ONDULIX_SHAPE_READER(kind, tag, role, samples) ONDULIX_SHAPE_READER_##role(kind)
#define ONDULIX_SHAPE_READER_leaf(kind) \
  case EnvType::kind:                   \
    return kind::deserialize(data, pos);
// Carrier and composite rows expand to nothing, so those kinds take the default branch and reach
// the throw.
#define ONDULIX_SHAPE_READER_carrier(kind)
#define ONDULIX_SHAPE_READER_composite(kind)
    ONDULIX_ENV_KINDS(ONDULIX_SHAPE_READER)
#undef ONDULIX_SHAPE_READER_composite
#undef ONDULIX_SHAPE_READER_carrier
#undef ONDULIX_SHAPE_READER_leaf
#undef ONDULIX_SHAPE_READER
    default:
      break;
  }
  throw std::logic_error("A kind that is not a shape has no shape reader.");
}

}  // namespace ondulix
