// The record reader of every shape (a kind of role leaf in the kind table),
// by its tag. Defined with the shapes (shapes/readers.cpp), so that the byte
// reader, below them, needs none of their headers.
#pragma once

#include <cstddef>
#include <string_view>

#include "vocabulary.h"

namespace ondulix {

// Reads the record after its tag byte at `pos` and builds the shape by its
// constructor; throws as the shape's own deserialize() does. Throws
// std::logic_error for a kind that is not a shape.
EnvPtr read_shape(EnvType type, std::string_view data, std::size_t& pos);

}  // namespace ondulix
