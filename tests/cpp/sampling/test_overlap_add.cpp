// The overlap-add of a sum's children: the fast path and the factor path give
// the samples of the stated order.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "envelopes/envelopes.h"
#include "support/floats.h"

namespace ondulix {
namespace {

// A child whose lazy wave is given: lets a test choose scale and factors.
template <class T>
class Stub final : public AbstractEnvelope {
 public:
  Stub(double t, WavePtr<T> wave, T scale, std::vector<WavePtr<T>> factors)
      : AbstractEnvelope(EnvType::Gaussian), t_(t), wave_(wave), scale_(scale), factors_(factors) {}
  double start() const override { return t_; }
  // The end equals the start, yet the tests get samples: their number comes from the wave, not
  // from this time span.
  double end() const override { return t_; }
  bool is_complex() const override { return !std::is_same_v<T, float>; }
  // The copy holds the same wave and factor pointers, so no samples are duplicated.
  EnvPtr copy() const override { return std::make_shared<Stub>(*this); }
  EnvPtr copy_with(CopyMap&) const override { return copy(); }
  // A stub has samples of one kind only; asking for the other kind throws, so a sum that picks the
  // wrong path fails the test at once.
  TimedLazyArray<float> real_time_func(WaveCache&, double shift) const override {
    if constexpr (std::is_same_v<T, float>) return {t_ + shift, lazy()};
    throw std::logic_error("complex stub");
  }
  TimedLazyArray<cfloat> complex_time_func(WaveCache&, double shift) const override {
    if constexpr (std::is_same_v<T, cfloat>) return {t_ + shift, lazy()};
    throw std::logic_error("real stub");
  }
  void write_record(RecordSink&) const override {}
  void set_deserialized_env_ptr(std::span<const SVIT>, const std::vector<EnvPtr>&) override {}

 private:
  // Each call builds a new LazyArray, because scaling and multiplying change one in place and
  // would otherwise leak into the next decode. The wave and factors stay shared.
  LazyPtr<T> lazy() const {
    auto w = std::make_shared<LazyArray<T>>(scale_, wave_);
    w->factors = factors_;
    return w;
  }
  double t_;
  WavePtr<T> wave_;
  T scale_;
  std::vector<WavePtr<T>> factors_;
};

// The two sums differ only in child 0, which has no factor in one and a factor of ones in the
// other. Multiplying by 1 is exact, so both must agree to the bit.
TEST(OverlapAdd, FastPathEqualsFactorPathAndStatedOrder) {
  WaveCache wc(1e-3);
  auto wave = std::make_shared<Wave<float>>(Wave<float>{1.0f, 0.1f, 0.7f, -3.3f, 1e-8f});
  auto ones = std::make_shared<Wave<float>>(wave->size(), 1.0f);
  auto half = std::make_shared<Wave<float>>(wave->size(), 0.37f);
  const float s = 0.123f;
  const auto plain = std::make_shared<Stub<float>>(0.002, wave, s, std::vector<WavePtr<float>>{});
  const auto with_one = std::make_shared<Stub<float>>(0.002, wave, s, std::vector{ones});
  const auto with_half = std::make_shared<Stub<float>>(0.0, wave, s, std::vector{half, ones});

  const auto a = decode_envelope((*plain) + EnvPtr(with_half), wc);
  const auto b = decode_envelope((*with_one) + EnvPtr(with_half), wc);
  const auto& wa = *std::get<WavePtr<float>>(a.wave);
  const auto& wb = *std::get<WavePtr<float>>(b.wave);
  // Child 0 starts at 0.002, two steps of 1e-3, so its 5 samples end at index 6 and the sum has 2
  // + 5 = 7.
  ASSERT_EQ(wa.size(), 7u);
  EXPECT_DOUBLE_EQ(a.start_time, 0.0);
  for (std::size_t i = 0; i < wa.size(); ++i) {
    // Child 0 lies 2 samples in; child 1 at the start, added second.
    float ref = 0.0f;
    // Samples 0 and 1 come from child 1 alone, 2 to 4 from both, 5 and 6 from child 0 alone. At 2
    // the sum is 1.0 * 0.123 first, then 0.7 * 0.123 * 0.37 is added.
    if (i >= 2) ref = (*wave)[i - 2] * s + ref;
    if (i < 5) ref = ((*wave)[i] * s) * 0.37f * 1.0f + ref;
    EXPECT_TRUE(same_float(wa[i], ref)) << i;
    EXPECT_TRUE(same_float(wb[i], ref)) << i;
  }
}

// Sample 0 is finite: (1, 2) times (0, 1) is (-2, 1), times (0.5, -0.5) is (-0.5, 1.5), and two
// children make (-1, 3). Sample 1 turns infinite.
TEST(OverlapAdd, ComplexFactorPathMultipliesLeftToRight) {
  WaveCache wc(1e-3);
  auto wave = std::make_shared<Wave<cfloat>>(Wave<cfloat>{{1.0f, 2.0f}, {kInf, 0.0f}});
  auto f = std::make_shared<Wave<cfloat>>(Wave<cfloat>{{0.5f, -0.5f}, {kInf, kInf}});
  const cfloat s(0.0f, 1.0f);
  const EnvPtr child = std::make_shared<Stub<cfloat>>(0.0, wave, s, std::vector{f});
  // The overlap-add itself: a decode refuses the samples it makes infinite.
  const EnvPtr sum = (*child) + child;
  const SumParts<cfloat> parts = sum_parts<cfloat>(static_cast<const EnvSum&>(*sum), wc, 0.0);
  std::vector<cfloat> w(parts.length);
  add_parts(parts, parts.late, w.data(), w.size(), 0, false, false);
  ASSERT_EQ(w.size(), wave->size());
  EXPECT_THROW(decode_envelope(sum, wc), std::runtime_error);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const cfloat v = ((*wave)[i] * s) * (*f)[i];
    // The same child is added twice, first onto zero and then onto that result, so the reference
    // repeats both additions instead of doubling v.
    const cfloat once(0.0f + v.real(), v.imag() + 0.0f);
    const cfloat twice(once.real() + v.real(), v.imag() + once.imag());
    EXPECT_TRUE(same_float(w[i].real(), twice.real())) << i;
    EXPECT_TRUE(same_float(w[i].imag(), twice.imag())) << i;
  }
}

}  // namespace
}  // namespace ondulix
