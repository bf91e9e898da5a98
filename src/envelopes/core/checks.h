// Argument checks of the constructors: each refuses a meaningless value with
// std::invalid_argument naming the owner and the parameter.
#pragma once

#include <complex>
#include <span>

namespace ondulix {

// A time, frequency, phase or coefficient: any finite double.
void require_finite(double value, const char* owner, const char* param);
// A width or length: finite and not negative.
void require_non_negative(double value, const char* owner, const char* param);
// A length that a formula divides by: finite and positive.
void require_positive(double value, const char* owner, const char* param);
// An amplitude or factor: finite once it is held in single precision.
void require_finite_amp(float value, const char* owner, const char* param);
void require_finite_amp(std::complex<float> value, const char* owner, const char* param);
// A divisor: finite and not zero (each part finite, not both zero).
void require_divisor(double value, const char* owner, const char* param);
void require_divisor(std::complex<double> value, const char* owner, const char* param);
// The same for every element of a list, naming the first bad index.
void require_finite(std::span<const double> values, const char* owner, const char* param);
void require_finite_amp(std::span<const float> values, const char* owner, const char* param);
void require_finite_amp(std::span<const std::complex<float>> values, const char* owner,
                        const char* param);

}  // namespace ondulix
