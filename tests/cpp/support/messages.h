// The text of the std::runtime_error a call throws, for tests that pin it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

namespace ondulix {

// "<no error>" when `f` returns normally.
inline std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace ondulix
