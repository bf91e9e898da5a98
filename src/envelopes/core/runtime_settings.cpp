#include "runtime_settings.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "threads.h"

namespace ondulix {

namespace {

// Linux runs at most 2^22 tasks, whatever the machine: a larger thread
// count only makes the runtime size its tables for it, and from some ten
// million on that ends the process.
constexpr long long kMostThreads = 1LL << 22;

// The runtime's default stack size here, which the offset is added to.
constexpr std::size_t kDefaultStack = std::size_t{8} << 20;

bool blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The runtime reads OMP_NUM_THREADS as a list of counts, one per nesting
// level: blanks and empty entries are allowed, anything else is "invalid
// symbols", on which it either aborts or takes whatever it parsed (it may
// ask for gigabytes); a blank value fails its own assertion, and a first
// count it cannot size its tables for ends the process too.
std::optional<std::string> num_threads_problem(std::string_view value) {
  if (trimmed(value).empty()) return "names no number of threads";
  for (const char c : value) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != ',' && !blank(c)) {
      return "is not a list of whole numbers of threads";
    }
  }
  const std::string_view first = trimmed(value.substr(0, value.find(',')));
  long long count = 0;
  for (const char c : first) {
    if (blank(c)) return std::nullopt;  // digits apart: the runtime warns and takes 1
    count = count * 10 + (c - '0');
    if (count > kMostThreads) {
      return "asks for more threads than Linux can run (" + std::to_string(kMostThreads) + ")";
    }
  }
  return std::nullopt;
}

// A size as the runtime reads it: digits, then a unit (b, k, m, g, t, p, e,
// z, y, with an optional b after it), blanks around each; `unit` when none
// is given. Saturates. None for what the runtime refuses itself (it then
// warns and takes its default).
std::optional<std::size_t> runtime_size(std::string_view s, std::size_t unit) {
  s = trimmed(s);
  std::size_t i = 0;
  std::uint64_t value = 0;
  bool saturated = false;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
    const unsigned digit = static_cast<unsigned>(s[i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) saturated = true;
    value = saturated ? value : value * 10 + digit;
    ++i;
  }
  if (i == 0) return std::nullopt;
  while (i < s.size() && blank(s[i])) ++i;
  if (i < s.size()) {
    static constexpr std::string_view units = "bkmgtpezy";
    const std::size_t power =
        units.find(static_cast<char>(std::tolower(static_cast<unsigned char>(s[i]))));
    if (power == std::string_view::npos) return std::nullopt;
    ++i;
    if (power > 0 && i < s.size() && (s[i] == 'b' || s[i] == 'B')) ++i;
    if (i < s.size()) return std::nullopt;
    unit = 1;
    for (std::size_t p = 0; p < power; ++p) {
      if (unit > std::numeric_limits<std::size_t>::max() / 1024) {
        saturated = true;
        break;
      }
      unit *= 1024;
    }
  }
  if (saturated || value > std::numeric_limits<std::size_t>::max() / unit) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(value) * unit;
}

void* return_at_once(void*) { return nullptr; }

// Whether a thread with a stack of `bytes` starts here (the runtime ends the
// process when one of its threads does not).
bool thread_starts(std::size_t bytes) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return true;
  bool started = false;
  if (pthread_attr_setstacksize(&attr, bytes) == 0) {
    pthread_t id;
    started = pthread_create(&id, &attr, return_at_once, nullptr) == 0;
    if (started) pthread_join(id, nullptr);
  }
  pthread_attr_destroy(&attr);
  return started;
}

// A stack no thread can be given: refused, unless no thread starts at all
// (a limit on threads, not on this size).
bool stack_too_large(std::size_t bytes) {
  if (bytes <= kDefaultStack) return false;
  return !thread_starts(bytes) && thread_starts(kDefaultStack);
}

std::optional<std::string> stack_size_problem(std::string_view value, std::size_t unit) {
  const std::optional<std::size_t> bytes = runtime_size(value, unit);
  if (bytes && stack_too_large(*bytes)) return "is a stack size no thread can be given here";
  return std::nullopt;
}

// The runtime adds twice the offset per thread number to each stack.
std::optional<std::string> stack_offset_problem(std::string_view value) {
  const std::optional<std::size_t> offset = runtime_size(value, 1);
  if (!offset) return std::nullopt;
  const auto threads = static_cast<std::size_t>(available_cores());
  const std::size_t most = (std::numeric_limits<std::size_t>::max() - kDefaultStack) / 2 / threads;
  const std::size_t stack = kDefaultStack + 2 * threads * std::min(*offset, most);
  if (stack_too_large(stack)) return "gives stack sizes no thread can be given here";
  return std::nullopt;
}

// Modes 0 and 1 (and whatever the runtime reads as 0) crash it.
std::optional<std::string> gtid_mode_problem(std::string_view value) {
  const std::string_view digits = trimmed(value);
  int mode = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      mode = 0;
      break;
    }
    mode = std::min(10, mode * 10 + (c - '0'));
  }
  if (mode >= 2) return std::nullopt;
  return "is not a mode of 2 or more, without which the runtime crashes";
}

std::optional<std::string> reduction_problem(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "critical" || lower == "atomic" || lower == "tree") return std::nullopt;
  return "is none of critical, atomic and tree";
}

std::optional<std::string> cpuinfo_problem(const char* value) {
  std::FILE* f = std::fopen(value, "r");
  if (!f) return "cannot be read";
  char line[256];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    found = std::strncmp(line, "processor", 9) == 0;
  }
  std::fclose(f);
  if (!found) return "holds no processor records";
  return std::nullopt;
}

}  // namespace

std::vector<SettingProblem> drop_fatal_runtime_settings() {
  struct Check {
    const char* variable;
    std::optional<std::string> (*problem)(const char* value);
    const char* instead;
  };
  static constexpr const char* kDefaultCount =
      "the default applies (the cores this process may run on)";
  static constexpr const char* kDefaultStackText = "the runtime's default stack size applies";
  static constexpr Check checks[] = {
      {"OMP_NUM_THREADS", [](const char* v) { return num_threads_problem(v); }, kDefaultCount},
      {"OMP_STACKSIZE", [](const char* v) { return stack_size_problem(v, 1024); },
       kDefaultStackText},
      {"KMP_STACKSIZE", [](const char* v) { return stack_size_problem(v, 1); }, kDefaultStackText},
      {"GOMP_STACKSIZE", [](const char* v) { return stack_size_problem(v, 1024); },
       kDefaultStackText},
      {"KMP_STACKOFFSET", [](const char* v) { return stack_offset_problem(v); },
       "the runtime's default offset applies"},
      {"KMP_GTID_MODE", [](const char* v) { return gtid_mode_problem(v); },
       "the runtime chooses the mode"},
      {"KMP_FORCE_REDUCTION", [](const char* v) { return reduction_problem(v); },
       "the runtime chooses the method"},
      {"KMP_CPUINFO_FILE", [](const char* v) { return cpuinfo_problem(v); },
       "the runtime finds the processors itself"},
  };
  std::vector<SettingProblem> found;
  for (const Check& check : checks) {
    const char* value = std::getenv(check.variable);
    if (value == nullptr) continue;
    if (std::optional<std::string> why = check.problem(value)) {
      found.push_back({check.variable, value, std::move(*why), check.instead});
      unsetenv(check.variable);
    }
  }
  return found;
}

}  // namespace ondulix
