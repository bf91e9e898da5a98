// Many pulses of one shared envelope held as arrays instead of nodes: pulse i
// stands for EnvShift(child, delays[i]), and, in a run with amplitudes, for
// the EnvProd of that shift and amps[i]. The nodes exist only once asked for.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/vocabulary.h"

namespace ondulix {

// What stands above each pulse's shift: nothing, an EnvProd<float> or an
// EnvProd<cfloat>.
enum class RunAmps : std::uint8_t { none, real, complex };

class PulseRun final {
 public:
  // The arrays hold `size` values each, already checked: every delay finite,
  // every amplitude finite in single precision. Throws std::runtime_error
  // when a pulse would nest deeper than kMaxNestingDepth.
  PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays);
  PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays,
           std::shared_ptr<const float[]> amps);
  PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays,
           std::shared_ptr<const cfloat[]> amps);

  const EnvPtr& child() const { return child_; }
  std::size_t size() const { return size_; }
  const double* delays() const { return delays_.get(); }
  RunAmps amps() const { return amps_; }
  // Null unless the run's amplitudes are of that type.
  const float* real_amps() const { return real_.get(); }
  const cfloat* complex_amps() const { return complex_.get(); }
  // The arrays themselves, for runs that share them.
  const std::shared_ptr<const double[]>& delay_array() const { return delays_; }
  const std::shared_ptr<const float[]>& real_array() const { return real_; }
  const std::shared_ptr<const cfloat[]>& complex_array() const { return complex_; }

  // The nesting depth of one pulse's node.
  std::size_t depth() const { return depth_; }
  bool is_complex() const;
  // to_string() of any one pulse's node (they all print alike).
  std::string pulse_text() const;

  // Pulse i sampled exactly as its node samples it.
  template <class T>
  TimedLazyArray<T> sample(std::size_t i, WaveCache& cache, double shift) const;

  // The pulses as nodes: made by the first call, from any thread, and then
  // kept, so every call returns the same nodes.
  std::span<const EnvPtr> nodes() const;
  // Whether nodes() has made them; from then on they may be held elsewhere.
  bool has_nodes() const { return has_nodes_.load(std::memory_order_acquire); }

 private:
  PulseRun(EnvPtr child, std::size_t size, std::shared_ptr<const double[]> delays, RunAmps amps);

  EnvPtr child_;
  std::size_t size_;
  std::shared_ptr<const double[]> delays_;
  std::shared_ptr<const float[]> real_;
  std::shared_ptr<const cfloat[]> complex_;
  RunAmps amps_;
  std::size_t depth_;
  mutable std::once_flag made_;
  mutable std::atomic<bool> has_nodes_{false};
  mutable std::vector<EnvPtr> nodes_;
};

using RunPtr = std::shared_ptr<const PulseRun>;

// A ChildRef keeps its flags in the low bits of a run's address.
static_assert(alignof(PulseRun) >= 4);

// An array for a run's `n` values (T is double, float or cfloat), not
// zero-filled: every value is written before it is read.
template <class T>
std::shared_ptr<T[]> array_for_overwrite(std::size_t n);

// What every pulse of an align over one envelope that is not a sum is made
// of: `child` delayed by t (by base + t when `folds`, the delay of a shift
// folded in), under the factor of the envelope's own product, if any.
struct PulseShape {
  EnvPtr child;
  bool folds = false;
  double base = 0.0;
  RunAmps kind = RunAmps::none;
  float real = 1.0f;
  cfloat complex{1.0f, 0.0f};
};

// The run of align(env, dt) for an envelope of that shape, each delay and
// factor checked as the nodes' constructors check them (std::invalid_argument,
// the first bad pulse's message).
RunPtr make_run(const PulseShape& shape, std::span<const double> dt);
// The same with one amplitude per delay, folded into the shape's factor as
// the products' operators fold them.
RunPtr make_run(const PulseShape& shape, std::span<const double> dt, std::span<const float> amp);
RunPtr make_run(const PulseShape& shape, std::span<const double> dt, std::span<const cfloat> amp);

// The run of `child` >> dt[i] (times amp[i]), the arrays copied and checked
// in the same pass: std::invalid_argument as require_finite(dt, owner, "dt"),
// then require_finite_amp(amp, owner, "amp") report it.
RunPtr copied_run(EnvPtr child, std::span<const double> dt, const char* owner);
RunPtr copied_run(EnvPtr child, std::span<const double> dt, std::span<const float> amp,
                  const char* owner);
RunPtr copied_run(EnvPtr child, std::span<const double> dt, std::span<const cfloat> amp,
                  const char* owner);

// The run of aligning each pulse of `run` in turn (child-major, as align
// takes a sum's children) with all of dt, and amp.
RunPtr make_run(const PulseRun& run, std::span<const double> dt);
RunPtr make_run(const PulseRun& run, std::span<const double> dt, std::span<const float> amp);
RunPtr make_run(const PulseRun& run, std::span<const double> dt, std::span<const cfloat> amp);

// The same pulses over another child; the arrays are shared.
RunPtr with_child(const PulseRun& run, EnvPtr child);

// The run of every pulse's node times `a` (or `z`), or delayed by `t`, as
// those nodes' own operators build them.
RunPtr scaled(const PulseRun& run, float a);
RunPtr scaled(const PulseRun& run, cfloat z);
RunPtr delayed(const PulseRun& run, double t);

}  // namespace ondulix
