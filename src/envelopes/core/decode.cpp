#include "decode.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>

#include "quantize.h"
#include "wave_cache.h"

namespace ondulix {

namespace {

template <class T>
DecodedWave decode_root(const EnvPtr& env, WaveCache& wc) {
  TimedLazyArray<T> timed;
  if constexpr (std::is_same_v<T, float>) {
    timed = env->real_time_func(wc, 0.0);
  } else {
    timed = env->complex_time_func(wc, 0.0);
  }
  // A root sum built its lazy wave around a fresh buffer of its own with
  // unit scale and no factors: hand that buffer over without another pass.
  WavePtr<T> wave = env->env_type() == EnvType::EnvSum ? timed.wave->wave : timed.wave->eval();
  return {timed.time, std::move(wave), !std::is_same_v<T, float>};
}

DecodedWave decode_any(const EnvPtr& env, WaveCache& wc) {
  if (!env) throw std::invalid_argument("decode_envelope needs an envelope, not a null reference.");
  return env->is_complex() ? decode_root<cfloat>(env, wc) : decode_root<float>(env, wc);
}

// Samples to insert or remove, from a time difference counted in steps.
// (std::round rounds halves away from zero, as llround does, and the count
// is checked before it becomes an integer.)
std::int64_t steps(double span, double resolution) {
  return checked_count(std::round(span / resolution), "The decode window");
}

}  // namespace

DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc) { return decode_any(env, wc); }

DecodedWave decode_envelope(const EnvPtr& env, WaveCache& wc, double start, double end) {
  DecodedWave out = decode_any(env, wc);
  std::visit(
      [&](auto& wave) { out.start_time = tailor_env_wave(out.start_time, wave, start, end, wc); },
      out.wave);
  return out;
}

template <class T>
double tailor_env_wave(const double& t0, WavePtr<T>& wave, double start, double end,
                       const WaveCache& wc) {
  const double res = wc.resolution();
  // The window's bounds are aligned as a leaf's start is.
  const std::int64_t s_k = wc.place(start, "The window start").step;
  const std::int64_t e_k = wc.place(end, "The window end").step;
  const double new_start = static_cast<double>(s_k) * res;
  const double new_end = static_cast<double>(e_k - 1) * res;  // the end is exclusive
  if (e_k < s_k) throw std::runtime_error("Input end < input start!");
  if (e_k - s_k > kMaxSamples)
    throw std::runtime_error("The decode window needs more than 2^31 samples.");

  const auto n = static_cast<std::int64_t>(wave->size());
  if (n == 0) {
    // Nothing was decoded: the window holds only zeros.
    wave = std::make_shared<Wave<T>>(static_cast<std::size_t>(e_k - s_k));
    return new_start;
  }
  const double last = t0 + static_cast<double>(n - 1) * res;

  // Front: positive pads with zeros, negative removes samples.
  std::int64_t front = 0;
  if (t0 > new_start) {
    front = steps(t0 - new_start, res);
  } else if (new_start > last) {
    throw std::runtime_error("Input start > env.end()!");
  } else {
    front = -steps(new_start - t0, res);
  }
  // Back, against the first and last sample times of the decoded wave.
  std::int64_t back = 0;
  if (new_end > last) {
    back = steps(new_end - last, res);
  } else if (t0 > new_end) {
    throw std::runtime_error("Input end < env.start()!");
  } else {
    back = -steps(last - new_end, res);
  }

  const std::int64_t keep_from = std::max<std::int64_t>(0, -front);
  const std::int64_t keep_to = n - std::max<std::int64_t>(0, -back);
  if (keep_to < keep_from) throw std::runtime_error("Input end < input start!");
  const std::int64_t pad_front = std::max<std::int64_t>(0, front);
  const std::int64_t pad_back = std::max<std::int64_t>(0, back);
  const std::int64_t total = pad_front + (keep_to - keep_from) + pad_back;
  if (total > kMaxSamples)
    throw std::runtime_error("The decode window needs more than 2^31 samples.");

  if (pad_front == 0 && keep_from == 0) {
    // Only the back changes: cut or extend in place.
    wave->resize(static_cast<std::size_t>(total));
  } else if (pad_front == 0 && pad_back == 0) {
    wave->erase(wave->begin(), wave->begin() + keep_from);
    wave->resize(static_cast<std::size_t>(keep_to - keep_from));
  } else {
    // Zeros at the front: build the result in one pass.
    auto out = std::make_shared<Wave<T>>(static_cast<std::size_t>(total));
    std::copy(wave->begin() + keep_from, wave->begin() + keep_to, out->begin() + pad_front);
    wave = std::move(out);
  }
  return new_start;
}

template double tailor_env_wave<float>(const double&, WavePtr<float>&, double, double,
                                       const WaveCache&);
template double tailor_env_wave<cfloat>(const double&, WavePtr<cfloat>&, double, double,
                                        const WaveCache&);

}  // namespace ondulix
