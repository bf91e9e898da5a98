/*
 * Drops the OpenMP settings that would end the process, brings Python's view of the environment
 * into line, and reports them all in one RuntimeWarning.
 */
#include "envelopes/core/runtime_settings.h"

#include <string>

#include "bind.h"

namespace ondulix::bind {

namespace {

// A value as the warning quotes it: control characters escaped, a long one cut.
std::string quoted(const std::string& value) {
  constexpr std::size_t kShown = 60;
  std::string out = "\"";
  for (std::size_t i = 0; i < value.size() && i < kShown; ++i) {
    // Unsigned, so that bytes from 0x80 up are not negative and mistaken for control characters.
    const auto c = static_cast<unsigned char>(value[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static constexpr char hex[] = "0123456789abcdef";
      out += "\\x";
      // High four bits first: a newline, 0x0a, becomes \x0a.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (value.size() > kShown) out += "...";
  return out + "\"";
}

}  // namespace

void warn_of_runtime_settings() {
  const std::vector<SettingProblem> problems = drop_fatal_runtime_settings();
  if (problems.empty()) return;
  // os.environ shows the process's environment as it now is.
  const py::object environ = py::module_::import("os").attr("environ");
  std::string message = "OpenMP settings that would end the process are ignored: ";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    const SettingProblem& p = problems[i];
    // os.environ is a copy made at import, so it needs its own removal; the None default avoids a
    // KeyError for an absent name.
    environ.attr("pop")(p.variable, py::none());
    if (i > 0) message += "; ";
    message += p.variable + "=" + quoted(p.value) + " " + p.why + ", so " + p.instead;
  }
  message += ".";
  // Nonzero means a warning filter turned the warning into an exception, which is passed on.
  if (PyErr_WarnEx(PyExc_RuntimeWarning, message.c_str(), 1) != 0) throw py::error_already_set();
}

}  // namespace ondulix::bind
