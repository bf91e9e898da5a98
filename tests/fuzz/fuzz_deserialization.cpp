// libFuzzer target of the reader and of what uses its trees (fuzz_reader
// runs the reader alone, through many more inputs a second): any bytes give
// a tree or a runtime error,
// the same whether or not the shortcut for aligned sums reads them.
// A tree that is read must also write back into bytes that read again into
// a tree writing the very same bytes. Printing, copying, mixing and the
// operators then work on it; the fuzzer's time and memory limits for each
// input hold the reader to trees whose every operation costs little more
// than their bytes. Every tree read decodes to finite samples or is refused:
// on a grid of a few hundred steps over its span, so that the cost is set
// by the shape of the tree, not by its stored times and widths.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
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

template <class T>
bool all_finite(const ondulix::Wave<T>& wave) {
  return std::all_of(wave.begin(), wave.end(), [](const T& v) {
    if constexpr (std::is_same_v<T, float>) {
      return std::isfinite(v);
    } else {
      return std::isfinite(v.real()) && std::isfinite(v.imag());
    }
  });
}

// No finite input decodes to a sample that is not finite: a decode that
// does not refuse gives finite samples only.
void decode_is_finite_or_refused(const EnvPtr& root) {
  double span = 0.0;
  try {
    span = root->end() - root->start();
  } catch (const std::runtime_error&) {
    return;  // an empty sum has no span to decode
  }
  if (!std::isfinite(span)) return;
  refusable([&] {
    ondulix::WaveCache wc(std::max(1e-5, span / 256.0));
    const auto decoded = ondulix::decode_envelope(root, wc);
    const bool finite =
        std::visit([](const auto& wave) { return all_finite(*wave); }, decoded.wave);
    if (!finite) std::abort();
  });
}

// The tree's bytes, or the error's text: what the shortcut for aligned sums
// must give exactly as reading node by node does.
template <class Read>
std::string outcome(const Read& read, EnvPtr& root) {
  try {
    root = read();
  } catch (const std::runtime_error& e) {
    return std::string("error ") + e.what();
  }
  if (!root) std::abort();
  // The bytes tell the trees apart: every node, value and shared part.
  return *ondulix::serialization(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Read where the fuzzer put them, as a buffer is read from Python: a read past
  // the end meets the sanitizer's guard, not a copy's terminator.
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  EnvPtr root;
  EnvPtr by_node;
  const std::string got = outcome([&] { return ondulix::deserialization(data); }, root);
  if (got != outcome([&] { return ondulix::read_node_by_node(data); }, by_node)) std::abort();
  if (!root) return 0;
  const auto once = ondulix::serialization(root);
  const auto twice = ondulix::serialization(ondulix::deserialization(*once));
  if (*once != *twice) std::abort();
  exercise(root);
  decode_is_finite_or_refused(root);
  return 0;
}
