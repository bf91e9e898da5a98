// libFuzzer target of the reader alone: any bytes give a tree or a runtime
// error, never a crash, a leak, a sanitizer report or an input that takes the
// fuzzer's limits of time or memory. It does nothing with the tree, so it runs
// through many more inputs a second than fuzz_deserialization, which also
// writes the tree back and uses it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "envelopes/envelopes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Read where the fuzzer put them, as a buffer is read from Python: a read past
  // the end meets the sanitizer's guard, not a copy's terminator.
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  try {
    if (!ondulix::deserialization(data)) std::abort();
  } catch (const std::runtime_error&) {
  }
  return 0;
}
