#include "checks.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace ondulix {

namespace {

std::string shown(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

[[noreturn]] void refuse(const char* owner, const char* param, const char* rule,
                         const std::string& got) {
  throw std::invalid_argument(std::string(owner) + " " + param + " must " + rule + " (got " + got +
                              ").");
}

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
    refuse(owner, param, "be finite in single precision",
           "(" + shown(value.real()) + ", " + shown(value.imag()) + ")");
  }
}

void require_divisor(double value, const char* owner, const char* param) {
  if (!std::isfinite(value) || value == 0.0) {
    refuse(owner, param, "be finite and not zero", shown(value));
  }
}

void require_divisor(std::complex<double> value, const char* owner, const char* param) {
  if (!std::isfinite(value.real()) || !std::isfinite(value.imag()) || value == 0.0) {
    refuse(owner, param, "be finite and not zero",
           "(" + shown(value.real()) + ", " + shown(value.imag()) + ")");
  }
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
