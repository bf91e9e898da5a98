/*
 * Turns unusable arguments into std::invalid_argument messages of one shape. The scalar checks
 * test a value and pass what they got, already formatted, to refuse, which builds the sentence.
 * The span checks run a scalar check on each element and splice the index into the message it
 * threw, so they depend on how refuse ends its text.
 */
#include "checks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ondulix {

std::string shown(double v) {
  // %g keeps six significant digits, so even -1.79769e+308 fits with room to spare; 1234567 shows
  // as 1.23457e+06.
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

namespace {

// "(re, im)", built by appending (gcc's overlap check misreads the chain of
// operator+ that would build it).
std::string shown_pair(double re, double im) {
  std::string text = "(";
  text += shown(re);
  text += ", ";
  text += shown(im);
  text += ")";
  return text;
}

[[noreturn]] void refuse(const char* owner, const char* param, const char* rule,
                         const std::string& got) {
  throw std::invalid_argument(std::string(owner) + " " + param + " must " + rule + " (got " + got +
                              ").");
}

// Stops at the first bad element and passes an empty span. The scalar check knows nothing of the
// index, so its exception is caught and thrown again with the index added.
template <class T>
void require_each(std::span<const T> values, const char* owner, const char* param) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    try {
      if constexpr (std::is_same_v<T, double>) {
        require_finite(values[i], owner, param);
      } else {
        require_finite_amp(values[i], owner, param);
      }
    } catch (const std::invalid_argument& e) {
      std::string text = e.what();
      // The message ends in ")." and the insertion goes just before those two characters: "(got
      // nan)." becomes "(got nan at index 3).". Changing the ending in refuse would misplace it.
      text.insert(text.size() - 2, " at index " + std::to_string(i));
      throw std::invalid_argument(text);
    }
  }
}

}  // namespace

void require_finite(double value, const char* owner, const char* param) {
  if (!std::isfinite(value)) refuse(owner, param, "be a finite number", shown(value));
}

void require_non_negative(double value, const char* owner, const char* param) {
  // Runs first so that NaN, for which value < 0 is false, can't slip through; -0.0 is accepted.
  require_finite(value, owner, param);
  if (value < 0) refuse(owner, param, "not be negative", shown(value));
}

void require_positive(double value, const char* owner, const char* param) {
  require_finite(value, owner, param);
  if (!(value > 0)) refuse(owner, param, "be positive", shown(value));
}

void require_finite_amp(float value, const char* owner, const char* param) {
  if (!std::isfinite(value)) {
    refuse(owner, param, "be finite in single precision", shown(value));
  }
}

void require_finite_amp(std::complex<float> value, const char* owner, const char* param) {
  if (!std::isfinite(value.real()) || !std::isfinite(value.imag())) {
    refuse(owner, param, "be finite in single precision", shown_pair(value.real(), value.imag()));
  }
}

void require_divisor(double value, const char* owner, const char* param) {
  // -0.0 compares equal to 0.0 and is refused too.
  if (!std::isfinite(value) || value == 0.0) {
    refuse(owner, param, "be finite and not zero", shown(value));
  }
}

void require_divisor(std::complex<double> value, const char* owner, const char* param) {
  // Comparing with 0.0 tests both parts, so (0, 1) passes and (0, 0) doesn't.
  if (!std::isfinite(value.real()) || !std::isfinite(value.imag()) || value == 0.0) {
    refuse(owner, param, "be finite and not zero", shown_pair(value.real(), value.imag()));
  }
}

void refuse_pair(const char* owner, const char* param, const char* rule, const char* p1, double v1,
                 const char* p2, double v2) {
  refuse(owner, param, rule, std::string(p1) + " " + shown(v1) + ", " + p2 + " " + shown(v2));
}

void require_phase_precision(double df, double reach, const char* owner, const char* param) {
  // Negated so that a NaN product, as from an infinite df with reach 0, is refused. With df 1e9, a
  // reach of 1e6 gives about 6.3e15 and passes; 2e6 gives about 1.3e16 and is refused.
  if (!(std::fabs(df) * 6.283185307179586 * reach < kPhaseLimit)) {
    refuse(owner, param, "keep its phase precise over the envelope's times",
           shown(df) + " up to t = " + shown(reach));
  }
}

double phase_reach(double a, double b) {
  // The span counts because it can exceed both ends: for a = -3 and b = 5 the result is 8.
  return std::max({std::fabs(a), std::fabs(b), std::fabs(b - a)});
}

namespace {

void require_peak(double log_peak, const char* owner, const char* param, const std::string& got) {
  // Compared as logarithms, since exp(log_peak) could itself overflow. The bound is about 88.7: 88
  // passes, 89 is refused, and so is NaN, while minus infinity (a peak of zero) passes.
  if (!(log_peak <= std::log(static_cast<double>(FLT_MAX)))) {
    refuse(owner, param, "keep the samples finite in single precision", got);
  }
}

}  // namespace

void require_representable(double log_peak, const char* owner, const char* param, double value) {
  require_peak(log_peak, owner, param, shown(value));
}

void require_representable(double log_peak, const char* owner, const char* param,
                           std::int32_t value) {
  // std::to_string shows each digit of the integer, where shown would round beyond six.
  require_peak(log_peak, owner, param, std::to_string(value));
}

void require_representable(double log_peak, const char* owner, const char* param,
                           std::int32_t value, double w) {
  require_peak(log_peak, owner, param,
               std::string(param) + " " + std::to_string(value) + ", w " + shown(w));
}

void require_finite(std::span<const double> values, const char* owner, const char* param) {
  require_each(values, owner, param);
}

void require_finite_amp(std::span<const float> values, const char* owner, const char* param) {
  require_each(values, owner, param);
}

void require_finite_amp(std::span<const std::complex<float>> values, const char* owner,
                        const char* param) {
  require_each(values, owner, param);
}

}  // namespace ondulix
