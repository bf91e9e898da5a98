// libFuzzer target of the reader: any bytes give a tree or a runtime error.
// A tree that is read must also write back into bytes that read again into
// a tree writing the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "envelopes/envelopes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string data(reinterpret_cast<const char*>(bytes), size);
  ondulix::EnvPtr root;
  try {
    root = ondulix::deserialization(data);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!root) std::abort();
  const auto once = ondulix::serialization(root);
  const auto twice = ondulix::serialization(ondulix::deserialization(*once));
  if (*once != *twice) std::abort();
  return 0;
}
