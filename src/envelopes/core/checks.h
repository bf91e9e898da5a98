// Argument checks of the constructors: each refuses a meaningless value with
// std::invalid_argument naming the owner and the parameter.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <string>

namespace ondulix {

// A number as the messages show it ("%g").
std::string shown(double v);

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
// The largest phase, in radians, that still has a precision: from 2^53 on
// adjacent doubles lie 2 radians apart.
inline constexpr double kPhaseLimit = 9007199254740992.0;
// A frequency whose carrier exp(-2 pi i df t) keeps a phase at every time
// up to `reach` from 0: 2 pi |df| reach below kPhaseLimit.
void require_phase_precision(double df, double reach, const char* owner, const char* param);
// Throws the std::invalid_argument "<owner> <param> must <rule> (got <got>).",
// where `got` names two parameters and their values: "p1 v1, p2 v2".
[[noreturn]] void refuse_pair(const char* owner, const char* param, const char* rule,
                              const char* p1, double v1, const char* p2, double v2);
// The largest of the times `a` and `b` and the span between them: how far
// from 0 a carrier over [a, b] is evaluated.
double phase_reach(double a, double b);
// Unit-amplitude samples whose largest magnitude is exp(`log_peak`) fit
// single precision; `value` is the parameter that sets that magnitude.
void require_representable(double log_peak, const char* owner, const char* param, double value);
void require_representable(double log_peak, const char* owner, const char* param,
                           std::int32_t value);
// The same where a width `w` shares in that magnitude.
void require_representable(double log_peak, const char* owner, const char* param,
                           std::int32_t value, double w);
// The same for every element of a list, naming the first bad index.
void require_finite(std::span<const double> values, const char* owner, const char* param);
void require_finite_amp(std::span<const float> values, const char* owner, const char* param);
void require_finite_amp(std::span<const std::complex<float>> values, const char* owner,
                        const char* param);

}  // namespace ondulix
