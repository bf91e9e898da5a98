// libFuzzer target of the reader: any bytes give a tree or a runtime error.
// A tree that is read must also write back into bytes that read again into
// a tree writing the very same bytes. Printing, copying, mixing and the
// operators then work on it; the fuzzer's time and memory limits for each
// input hold the reader to trees whose every operation costs little more
// than their bytes. Sampling is left out: its cost is set by the stored
// times and widths, not by the shape of the tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "envelopes/envelopes.h"

namespace {

using ondulix::EnvPtr;

// Operations that may refuse the tree (an empty sum has no span; a result
// may nest too deep) but must not fail in any other way.
template <class Op>
void refusable(const Op& op) {
  try {
    op();
  } catch (const std::runtime_error&) {
  } catch (const std::invalid_argument&) {
  }
}

void exercise(const EnvPtr& root) {
  refusable([&] { (void)root->start(), (void)root->end(), (void)root->duration(); });
  (void)root->is_complex();
  const std::string text = root->to_string();
  // Copies rebuild shared composites at each use, so they are printed, not
  // compared byte for byte.
  if (root->copy()->to_string() != text) std::abort();
  refusable([&] { (void)ondulix::mix(root, 1.0, 0.5, false)->to_string(); });
  refusable([&] { (void)((*root) * 2.0f); });
  refusable([&] { (void)((*root) * ondulix::cfloat(0.0f, 1.0f)); });
  refusable([&] { (void)((*root) >> 1.0); });
  refusable([&] { (void)((*root) + root); });
  refusable([&] { (void)ondulix::align(root, std::vector<double>{0.0, 1.0}); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string data(reinterpret_cast<const char*>(bytes), size);
  EnvPtr root;
  try {
    root = ondulix::deserialization(data);
  } catch (const std::runtime_error&) {
    return 0;
  }
  if (!root) std::abort();
  const auto once = ondulix::serialization(root);
  const auto twice = ondulix::serialization(ondulix::deserialization(*once));
  if (*once != *twice) std::abort();
  exercise(root);
  return 0;
}
