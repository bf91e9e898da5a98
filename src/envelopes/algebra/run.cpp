#include "run.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "../core/checks.h"
#include "../core/lazy_array.h"
#include "../core/node_arena.h"
#include "../core/wave_alloc.h"
#include "child.h"
#include "shift_prod.h"

namespace ondulix {

namespace {

template <class A>
constexpr RunAmps kind_of() {
  return std::is_same_v<A, float> ? RunAmps::real : RunAmps::complex;
}

std::size_t pulse_depth(const EnvPtr& child, RunAmps amps) {
  const std::size_t depth = child->nesting_depth() + 1 + (amps == RunAmps::none ? 0 : 1);
  if (depth > kMaxNestingDepth) throw_too_deep();
  return depth;
}

}  // namespace

// An array for `n` values that are all written before they are read: not
// zero-filled, and on huge pages where it is large, so that the copy into
// it is about the only cost.
template <class T>
std::shared_ptr<T[]> array_for_overwrite(std::size_t n) {
  void* room = std::malloc(std::max<std::size_t>(n, 1) * sizeof(T));
  if (!room) throw std::bad_alloc();
  advise_huge_pages(room, n * sizeof(T));
  return std::shared_ptr<T[]>(static_cast<T*>(room), [](T* p) { std::free(p); });
}

template std::shared_ptr<double[]> array_for_overwrite<double>(std::size_t);
template std::shared_ptr<float[]> array_for_overwrite<float>(std::size_t);
template std::shared_ptr<cfloat[]> array_for_overwrite<cfloat>(std::size_t);

PulseRun::PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays,
                   RunAmps amps)
    : child_((checked_child(child, "EnvShift"), std::move(child))),
      size_(size),
      delays_(std::move(delays)),
      amps_(amps),
      depth_(pulse_depth(child_, amps)) {}

PulseRun::PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays)
    : PulseRun(std::move(child), size, std::move(delays), RunAmps::none) {}

PulseRun::PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays,
                   std::shared_ptr<const float[]> amps)
    : PulseRun(std::move(child), size, std::move(delays), RunAmps::real) {
  real_ = std::move(amps);
}

PulseRun::PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays,
                   std::shared_ptr<const cfloat[]> amps)
    : PulseRun(std::move(child), size, std::move(delays), RunAmps::complex) {
  complex_ = std::move(amps);
}

bool PulseRun::is_complex() const { return amps_ == RunAmps::complex || child_->is_complex(); }

std::string PulseRun::pulse_text() const {
  std::string text = std::string(ShiftDelay::kName) + "(" + child_->to_string() + ")";
  if (amps_ == RunAmps::none) return text;
  return std::string(ProdFactor<float>::kName) + "(" + text + ")";
}

template <class T>
TimedLazyArray<T> PulseRun::sample(std::size_t i, WaveCache& cache, double shift) const {
  // As the shift passes its delay down and the product scales what comes up.
  if constexpr (std::is_same_v<T, float>) {
    if (amps_ == RunAmps::complex) {
      throw std::runtime_error("COMPLEX EnvProd should not call real_time_func!");
    }
    auto timed = child_->real_time_func(cache, shift + delays_[i]);
    if (amps_ == RunAmps::real) timed.wave->scale_in_place(real_[i]);
    return timed;
  } else {
    auto timed = child_->complex_time_func(cache, shift + delays_[i]);
    if (amps_ == RunAmps::real) timed.wave->scale_in_place(real_[i]);
    if (amps_ == RunAmps::complex) timed.wave->scale_in_place(complex_[i]);
    return timed;
  }
}

template TimedLazyArray<float> PulseRun::sample<float>(std::size_t, WaveCache&, double) const;
template TimedLazyArray<cfloat> PulseRun::sample<cfloat>(std::size_t, WaveCache&, double) const;

std::span<const EnvPtr> PulseRun::nodes() const {
  std::call_once(made_, [this] {
    std::size_t per_pulse = NodeArena::footprint<EnvShift>();
    if (amps_ != RunAmps::none) per_pulse += NodeArena::footprint<EnvProd<cfloat>>();
    NodeArena arena(size_ * per_pulse);
    std::vector<EnvPtr> made;
    made.reserve(size_);
    for (std::size_t i = 0; i < size_; ++i) {
      auto shift = arena.make<EnvShift>(child_, delays_[i]);
      switch (amps_) {
        case RunAmps::none:
          made.push_back(std::move(shift));
          break;
        case RunAmps::real:
          made.push_back(arena.make<EnvProd<float>>(std::move(shift), real_[i]));
          break;
        case RunAmps::complex:
          made.push_back(arena.make<EnvProd<cfloat>>(std::move(shift), complex_[i]));
          break;
      }
    }
    nodes_ = std::move(made);
    has_nodes_.store(true, std::memory_order_release);
  });
  return nodes_;
}

namespace {

// The amplitude type of a run without amplitudes.
struct NoAmp {};

// The arrays of a new run, filled pulse by pulse. Each pulse is checked as
// its nodes would be built: the delay (as the shift's constructor checks it),
// then the factor (as the product's); pulse 0 also as deep as its nodes and
// the sum above them may nest. The first bad pulse throws.
template <class A>
class RunBuilder {
 public:
  RunBuilder(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> shared_delays,
             std::shared_ptr<const A[]> shared_amps)
      : child_(std::move(child)),
        size_(size),
        shared_delays_(std::move(shared_delays)),
        shared_amps_(std::move(shared_amps)) {
    if (!shared_delays_) delays_ = array_for_overwrite<double>(size_);
    if constexpr (!std::is_same_v<A, NoAmp>) {
      if (!shared_amps_) amps_ = array_for_overwrite<A>(size_);
    }
  }

  // `delay_of(i)` and `amp_of(i)` give pulse i's values where the arrays are
  // not shared; the check flags say which of them may be out of range.
  template <class DelayOf, class AmpOf>
  RunPtr fill(const DelayOf& delay_of, bool check_delays, const AmpOf& amp_of, bool check_amps) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (delays_) {
        const double d = delay_of(i);
        if (check_delays) ShiftDelay{d}.check();
        delays_[i] = d;
      }
      if (i == 0) depth_above(child_);
      if constexpr (!std::is_same_v<A, NoAmp>) {
        if (amps_) {
          const A a = amp_of(i);
          if (check_amps) ProdFactor<A>{a}.check();
          amps_[i] = a;
        }
      }
      if (i == 0 && pulse_depth(child_, amps()) + 1 > kMaxNestingDepth) throw_too_deep();
    }
    std::shared_ptr<const double[]> delays = delays_ ? std::move(delays_) : shared_delays_;
    if constexpr (std::is_same_v<A, NoAmp>) {
      return std::make_shared<const PulseRun>(child_, size_, std::move(delays));
    } else {
      std::shared_ptr<const A[]> amps = amps_ ? std::move(amps_) : shared_amps_;
      check_amplitudes(amps.get());
      return std::make_shared<const PulseRun>(child_, size_, std::move(delays), std::move(amps));
    }
  }

 private:
  // Each pulse's factor times the amplitudes below it, as its product's
  // constructor checks it; factors are finite, so a child of amplitude at
  // most 1 needs no pass.
  void check_amplitudes(const A* amps) const {
    const double below = amplitude_bound(*child_);
    if (below <= 1.0) return;
    for (std::size_t i = 0; i < size_; ++i) {
      require_amplitude_fits(static_cast<double>(std::abs(amps[i])), below);
    }
  }

  static constexpr RunAmps amps() {
    if constexpr (std::is_same_v<A, NoAmp>) {
      return RunAmps::none;
    } else {
      return kind_of<A>();
    }
  }

  EnvPtr child_;
  std::size_t size_;
  std::shared_ptr<const double[]> shared_delays_;
  std::shared_ptr<const A[]> shared_amps_;
  std::shared_ptr<double[]> delays_;
  std::shared_ptr<A[]> amps_;
};

const auto no_amp = [](std::size_t) { return 0; };

// A product's factor times the next one, exactly as EnvProd's operators
// combine them (float by float, each part of a complex scaled on its own,
// complex by complex).
inline float combined(float amp, float a) { return amp * a; }
inline cfloat combined(cfloat amp, float a) { return cfloat(a * amp.real(), a * amp.imag()); }
inline cfloat combined(float amp, cfloat z) { return cfloat(amp * z.real(), amp * z.imag()); }
inline cfloat combined(cfloat amp, cfloat z) { return amp * z; }

// Envelopes of one child, each aligned in turn with all of dt: pulse
// p * dt.size() + j is row p delayed by dt[j] (and scaled by amp[j]).
struct Rows {
  const EnvPtr& child;
  std::size_t count;
  bool folds;          // whether a row's own delay folds into dt[j]
  const double* base;  // row p's delay, when it folds
  RunAmps kind;        // the rows' own factors, if any
  const float* real;
  const cfloat* complex;

  explicit Rows(const PulseShape& s)
      : child(s.child),
        count(1),
        folds(s.folds),
        base(&s.base),
        kind(s.kind),
        real(&s.real),
        complex(&s.complex) {}
  explicit Rows(const PulseRun& r)
      : child(r.child()),
        count(r.size()),
        folds(true),
        base(r.delays()),
        kind(r.amps()),
        real(r.real_amps()),
        complex(r.complex_amps()) {}

  // Row and delay index of pulse k.
  std::pair<std::size_t, std::size_t> at(std::size_t k, std::size_t m) const {
    if (count == 1) return {0, k};
    return {k / m, k % m};
  }
  std::size_t pulses(std::size_t m) const {
    if (m != 0 && count > SIZE_MAX / m)
      throw std::length_error("align would make too many pulses.");
    return count * m;
  }
  template <class A>
  const A* factors() const {
    if constexpr (std::is_same_v<A, float>) {
      return real;
    } else {
      return complex;
    }
  }
};

// Delays of an align: base + t for a folded shift, t itself otherwise (so
// that -0.0 stays -0.0).
auto delay_of(const Rows& rows, std::span<const double> dt) {
  return [&rows, dt](std::size_t k) {
    const auto [p, j] = rows.at(k, dt.size());
    return rows.folds ? rows.base[p] + dt[j] : dt[j];
  };
}

template <class A>
RunPtr aligned_keeping(const Rows& rows, std::span<const double> dt) {
  RunBuilder<A> build(rows.child, rows.pulses(dt.size()), nullptr, nullptr);
  if constexpr (std::is_same_v<A, NoAmp>) {
    return build.fill(delay_of(rows, dt), rows.folds, no_amp, false);
  } else {
    const A* factors = rows.factors<A>();
    return build.fill(
        delay_of(rows, dt), rows.folds,
        [&](std::size_t k) { return factors[rows.at(k, dt.size()).first]; }, false);
  }
}

// The rows' own factors times amp[j], of the type the products' operators
// give them.
template <class A, class Amp>
RunPtr aligned_scaled(const Rows& rows, std::span<const double> dt, std::span<const Amp> amp) {
  using Out =
      std::conditional_t<std::is_same_v<A, float> && std::is_same_v<Amp, float>, float, cfloat>;
  RunBuilder<Out> build(rows.child, rows.pulses(dt.size()), nullptr, nullptr);
  const A* factors = rows.factors<A>();
  return build.fill(
      delay_of(rows, dt), rows.folds,
      [&](std::size_t k) {
        const auto [p, j] = rows.at(k, dt.size());
        return combined(factors[p], amp[j]);
      },
      true);
}

RunPtr aligned(const Rows& rows, std::span<const double> dt) {
  switch (rows.kind) {
    case RunAmps::real:
      return aligned_keeping<float>(rows, dt);
    case RunAmps::complex:
      return aligned_keeping<cfloat>(rows, dt);
    case RunAmps::none:
      break;
  }
  return aligned_keeping<NoAmp>(rows, dt);
}

template <class Amp>
RunPtr aligned(const Rows& rows, std::span<const double> dt, std::span<const Amp> amp) {
  switch (rows.kind) {
    case RunAmps::real:
      return aligned_scaled<float>(rows, dt, amp);
    case RunAmps::complex:
      return aligned_scaled<cfloat>(rows, dt, amp);
    case RunAmps::none:
      break;
  }
  // Amplitudes already checked by the caller, taken as they are.
  RunBuilder<Amp> build(rows.child, rows.pulses(dt.size()), nullptr, nullptr);
  return build.fill(
      delay_of(rows, dt), rows.folds,
      [&](std::size_t k) { return amp[rows.at(k, dt.size()).second]; }, false);
}

}  // namespace

namespace {

// Copies `from` into a new array and tells whether every value is finite;
// one pass, which the compiler vectorises.
template <class T>
std::pair<std::shared_ptr<const T[]>, bool> copy_checked(std::span<const T> from) {
  using Part = std::conditional_t<std::is_same_v<T, double>, double, float>;
  using Bits = std::conditional_t<std::is_same_v<T, double>, std::uint64_t, std::uint32_t>;
  constexpr Bits kExponent =
      static_cast<Bits>(std::is_same_v<Part, double> ? 0x7FF0000000000000u : 0x7F800000u);
  auto out = array_for_overwrite<T>(from.size());
  const auto* in = reinterpret_cast<const Part*>(from.data());
  const std::size_t parts = from.size() * (sizeof(T) / sizeof(Part));
  auto* to = reinterpret_cast<Part*>(out.get());
  Bits bad = 0;
  for (std::size_t i = 0; i < parts; ++i) {
    const Part v = in[i];
    to[i] = v;
    // All exponent bits set: an infinity or a NaN.
    bad |= static_cast<Bits>((std::bit_cast<Bits>(v) & kExponent) == kExponent);
  }
  return {std::move(out), bad == 0};
}

}  // namespace

RunPtr copied_run(EnvPtr child, std::span<const double> dt, const char* owner) {
  auto [delays, finite] = copy_checked(dt);
  if (!finite) require_finite(dt, owner, "dt");
  RunBuilder<NoAmp> build(std::move(child), dt.size(), std::move(delays), nullptr);
  return build.fill([](std::size_t) { return 0.0; }, false, no_amp, false);
}

template <class Amp>
RunPtr copied_run_with(EnvPtr child, std::span<const double> dt, std::span<const Amp> amp,
                       const char* owner) {
  if (dt.size() != amp.size()) throw std::logic_error("A run needs one amplitude per delay.");
  auto [delays, finite] = copy_checked(dt);
  if (!finite) require_finite(dt, owner, "dt");
  auto [amps, finite_amps] = copy_checked(amp);
  if (!finite_amps) require_finite_amp(amp, owner, "amp");
  RunBuilder<Amp> build(std::move(child), dt.size(), std::move(delays), std::move(amps));
  return build.fill([](std::size_t) { return 0.0; }, false, no_amp, false);
}

RunPtr copied_run(EnvPtr child, std::span<const double> dt, std::span<const float> amp,
                  const char* owner) {
  return copied_run_with(std::move(child), dt, amp, owner);
}

RunPtr copied_run(EnvPtr child, std::span<const double> dt, std::span<const cfloat> amp,
                  const char* owner) {
  return copied_run_with(std::move(child), dt, amp, owner);
}

RunPtr make_run(const PulseShape& shape, std::span<const double> dt) {
  return aligned(Rows(shape), dt);
}
RunPtr make_run(const PulseShape& shape, std::span<const double> dt, std::span<const float> amp) {
  return aligned(Rows(shape), dt, amp);
}
RunPtr make_run(const PulseShape& shape, std::span<const double> dt, std::span<const cfloat> amp) {
  return aligned(Rows(shape), dt, amp);
}
RunPtr make_run(const PulseRun& run, std::span<const double> dt) { return aligned(Rows(run), dt); }
RunPtr make_run(const PulseRun& run, std::span<const double> dt, std::span<const float> amp) {
  return aligned(Rows(run), dt, amp);
}
RunPtr make_run(const PulseRun& run, std::span<const double> dt, std::span<const cfloat> amp) {
  return aligned(Rows(run), dt, amp);
}

RunPtr with_child(const PulseRun& run, EnvPtr child) {
  switch (run.amps()) {
    case RunAmps::none:
      return std::make_shared<const PulseRun>(std::move(child), run.size(), run.delay_array());
    case RunAmps::real:
      return std::make_shared<const PulseRun>(std::move(child), run.size(), run.delay_array(),
                                              run.real_array());
    case RunAmps::complex:
      return std::make_shared<const PulseRun>(std::move(child), run.size(), run.delay_array(),
                                              run.complex_array());
  }
  throw std::logic_error("A run has an amplitude kind of no type.");
}

namespace {

// The run of each pulse times `factor`: a pulse without a product gets one
// with the factor itself, a product folds it in.
template <class F>
RunPtr scaled_by(const PulseRun& run, F factor) {
  const auto same_delays = [](std::size_t) { return 0.0; };
  switch (run.amps()) {
    case RunAmps::none: {
      RunBuilder<F> build(run.child(), run.size(), run.delay_array(), nullptr);
      return build.fill(
          same_delays, false, [&](std::size_t) { return factor; }, true);
    }
    case RunAmps::real: {
      using Out = std::conditional_t<std::is_same_v<F, float>, float, cfloat>;
      RunBuilder<Out> build(run.child(), run.size(), run.delay_array(), nullptr);
      const float* amps = run.real_amps();
      return build.fill(
          same_delays, false, [&](std::size_t i) { return combined(amps[i], factor); }, true);
    }
    case RunAmps::complex: {
      RunBuilder<cfloat> build(run.child(), run.size(), run.delay_array(), nullptr);
      const cfloat* amps = run.complex_amps();
      return build.fill(
          same_delays, false, [&](std::size_t i) { return combined(amps[i], factor); }, true);
    }
  }
  throw std::logic_error("A run has an amplitude kind of no type.");
}

}  // namespace

RunPtr scaled(const PulseRun& run, float a) { return scaled_by(run, a); }
RunPtr scaled(const PulseRun& run, cfloat z) { return scaled_by(run, z); }

RunPtr delayed(const PulseRun& run, double t) {
  const double* d = run.delays();
  const auto delay = [d, t](std::size_t i) { return d[i] + t; };
  switch (run.amps()) {
    case RunAmps::none: {
      RunBuilder<NoAmp> build(run.child(), run.size(), nullptr, nullptr);
      return build.fill(delay, true, no_amp, false);
    }
    case RunAmps::real: {
      RunBuilder<float> build(run.child(), run.size(), nullptr, run.real_array());
      return build.fill(delay, true, no_amp, false);
    }
    case RunAmps::complex: {
      RunBuilder<cfloat> build(run.child(), run.size(), nullptr, run.complex_array());
      return build.fill(delay, true, no_amp, false);
    }
  }
  throw std::logic_error("A run has an amplitude kind of no type.");
}

}  // namespace ondulix
