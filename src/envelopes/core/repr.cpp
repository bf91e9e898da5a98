#include "repr.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace ondulix {

namespace {

// Appends the decimal `text` that std::to_chars wrote (fixed or scientific,
// finite) as Python's repr spells the double nearest to it: its significant
// digits, in positional form for a decimal exponent from -5 to 15 and with
// ".0" when there is no fractional part (unless `point_zero` is false, as for
// the parts of a complex), else in scientific form with at least two
// exponent digits. A decimal of at most 15 significant digits is the
// shortest that reads back as its double, so repr has exactly its digits.
void append_decimal(std::string& out, std::string_view text, bool point_zero) {
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  int exponent = 0;
  if (e != std::string_view::npos) {
    const std::string_view power = text.substr(e + 1);
    std::from_chars(power.data() + 1, power.data() + power.size(), exponent);
    if (power.front() == '-') exponent = -exponent;
    text = text.substr(0, e);
  }
  // The digits without leading or trailing zeros; `point` of them stand
  // before the decimal point (it may be negative or beyond them).
  char digits[48];
  std::size_t count = 0;
  int point = 0;
  bool seen_point = false;
  for (const char c : text) {
    if (c == '.') {
      seen_point = true;
      continue;
    }
    if (count == 0 && c == '0') {
      if (seen_point) --point;
      continue;
    }
    digits[count++] = c;
    if (!seen_point) ++point;
  }
  while (count > 0 && digits[count - 1] == '0') --count;
  if (count == 0) {
    out += point_zero ? "0.0" : "0";
    return;
  }
  point += exponent;
  const std::string_view d(digits, count);
  if (point <= -4 || point > 16) {
    out += d.front();
    if (count > 1) {
      out += '.';
      out += d.substr(1);
    }
    const int power = point - 1;
    out += power < 0 ? "e-" : "e+";
    const int magnitude = power < 0 ? -power : power;
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += d;
  } else if (static_cast<std::size_t>(point) >= count) {
    out += d;
    out.append(static_cast<std::size_t>(point) - count, '0');
    if (point_zero) out += ".0";
  } else {
    out += d.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += d.substr(static_cast<std::size_t>(point));
  }
}

// Python's repr of a double: its shortest digits, which std::to_chars finds.
// A single-precision value is spelled by its own shortest decimal ("0.1",
// not 0.10000000149011612), as std::to_chars writes it, read as a double.
template <class T>
void append_float(std::string& out, T x, bool point_zero) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  char buf[64];
  const auto written = std::is_same_v<T, double>
                           ? std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, x);
  append_decimal(out, std::string_view(buf, static_cast<std::size_t>(written.ptr - buf)),
                 point_zero);
}

}  // namespace

void append_repr(std::string& out, double x, bool point_zero) { append_float(out, x, point_zero); }
void append_repr(std::string& out, float x, bool point_zero) { append_float(out, x, point_zero); }

void append_value(std::string& out, double x) { append_repr(out, x); }
void append_value(std::string& out, float x) { append_repr(out, x); }
void append_value(std::string& out, bool b) { out += b ? "True" : "False"; }
void append_value(std::string& out, std::int32_t i) { out += std::to_string(i); }
void append_value(std::string& out, cfloat z) {
  const float re = z.real();
  const float im = z.imag();
  if (re == 0.0f && !std::signbit(re)) {
    append_repr(out, im, false);
    out += 'j';
    return;
  }
  out += '(';
  append_repr(out, re, false);
  if (!std::signbit(im) || std::isnan(im)) out += '+';
  append_repr(out, im, false);
  out += "j)";
}

}  // namespace ondulix
