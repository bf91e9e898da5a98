// What Python cannot see of the algebra: the overlap-add's arithmetic, deep
// copy sharing, null operands, empty sums and the composite records.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "envelopes/envelopes.h"
#include "support/messages.h"

namespace ondulix {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) ||
         std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// A child whose lazy wave is given: lets a test choose scale and factors.
template <class T>
class Stub final : public AbstractEnvelope {
 public:
  Stub(double t, WavePtr<T> wave, T scale, std::vector<WavePtr<T>> factors)
      : AbstractEnvelope(EnvType::Gaussian), t_(t), wave_(wave), scale_(scale), factors_(factors) {}
  double start() const override { return t_; }
  double end() const override { return t_; }
  bool is_complex() const override { return !std::is_same_v<T, float>; }
  EnvPtr copy() const override { return std::make_shared<Stub>(*this); }
  EnvPtr copy_with(CopyMap&) const override { return copy(); }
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

std::vector<cfloat> special_samples() {
  std::vector<cfloat> v;
  const float specials[] = {0.0f, -0.0f, 1.5f, -2.25f, 1e30f, -1e30f, kInf, -kInf, kNaN};
  for (float a : specials)
    for (float b : specials) v.emplace_back(a, b);
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> dist(-4.0f, 4.0f);
  while (v.size() < 1000) v.emplace_back(dist(gen), dist(gen));  // not a whole number of chunks
  return v;
}

TEST(AddScaled, RealMatchesStatedOrder) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  std::vector<float> src(1001), out(1001), ref(1001);
  for (auto& x : src) x = dist(gen);
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = ref[j] = dist(gen);
  const float scale = 0.3f;
  add_scaled(out.data(), src.data(), src.size(), scale);
  for (std::size_t j = 0; j < ref.size(); ++j) {
    const float v = src[j] * scale;
    ref[j] = v + ref[j];
    ASSERT_TRUE(same_float(out[j], ref[j])) << j;
  }
}

// Every instruction set the CPU has gives the samples of the stated order,
// into old samples and into fresh ones (read as zeros, -0 turning into +0),
// for every length around the vector widths.
std::vector<Isa> isas_here() {
  std::vector<Isa> out{Isa::baseline};
  if (has_isa(Isa::avx2)) out.push_back(Isa::avx2);
  return out;
}

TEST(AddScaled, EveryInstructionSetGivesTheStatedSamples) {
  std::vector<cfloat> src = special_samples();
  src[3] = cfloat(-0.0f, -0.0f);
  std::vector<float> flat(src.size());
  for (std::size_t j = 0; j < src.size(); ++j) flat[j] = j % 7 == 0 ? kInf : src[j].imag();
  for (const Isa isa : isas_here()) {
    for (std::size_t count : {0, 1, 2, 3, 5, 8, 9, 17, 1000}) {
      for (const cfloat scale : {cfloat(0.5f, -1.25f), cfloat(kInf, 0.0f), cfloat(-0.0f, 0.0f)}) {
        std::vector<cfloat> out(count, cfloat(0.25f, -0.5f));
        std::vector<cfloat> fresh(count, cfloat(kNaN, kNaN));
        const bool out_bad = add_complex_on<false>(isa, out.data(), src.data(), count, scale);
        const bool fresh_bad = add_complex_on<true>(isa, fresh.data(), src.data(), count, scale);
        std::vector<float> real_out(count, 0.75f), real_fresh(count, kNaN);
        const bool real_bad =
            add_real_on<false>(isa, real_out.data(), flat.data(), count, scale.real());
        add_real_on<true>(isa, real_fresh.data(), flat.data(), count, scale.real());
        // Each kernel says whether it wrote a sample that is not finite.
        const auto any_bad = [](const float* x, std::size_t n) {
          return std::any_of(x, x + n, [](float v) { return !std::isfinite(v); });
        };
        EXPECT_EQ(out_bad, any_bad(reinterpret_cast<const float*>(out.data()), 2 * count));
        EXPECT_EQ(fresh_bad, any_bad(reinterpret_cast<const float*>(fresh.data()), 2 * count));
        EXPECT_EQ(real_bad, any_bad(real_out.data(), count));
        for (std::size_t j = 0; j < count; ++j) {
          const cfloat v = src[j] * scale;
          const cfloat old(0.25f, -0.5f);
          ASSERT_TRUE(same_float(out[j].real(), old.real() + v.real())) << j;
          ASSERT_TRUE(same_float(out[j].imag(), v.imag() + old.imag())) << j;
          ASSERT_TRUE(same_float(fresh[j].real(), 0.0f + v.real())) << j;
          ASSERT_TRUE(same_float(fresh[j].imag(), v.imag() + 0.0f)) << j;
          const float r = flat[j] * scale.real();
          ASSERT_TRUE(same_float(real_out[j], r + 0.75f)) << j;
          ASSERT_TRUE(same_float(real_fresh[j], r + 0.0f)) << j;
        }
      }
    }
  }
}

// Pulses added without checks give, on every instruction set, the samples
// of the stated order: a sample not yet written takes 0 + v, one written
// old + v, and a sample no pulse reaches is zero; pulses are clipped to the
// range, and a pulse of no samples adds nothing.
template <class T>
void check_pulses_as_stated(const std::vector<std::vector<T>>& blocks) {
  const std::vector<const T*> samples{blocks[0].data(), blocks[1].data()};
  const auto scale = [](int k) {
    if constexpr (std::is_same_v<T, float>) {
      return k % 3 == 0 ? -0.0f : 0.75f - 0.5f * static_cast<float>(k);
    } else {
      return T(0.75f - 0.5f * static_cast<float>(k), k % 3 == 0 ? -0.0f : 0.25f * k);
    }
  };
  // Overlapping, in a gap, out of order, reaching out of the range, empty.
  const std::vector<Pulse<T>> pulses{
      {2, 37, 1, scale(0)}, {10, 5, 0, scale(1)},  {60, 37, 1, scale(2)}, {30, 0, 0, scale(3)},
      {0, 5, 0, scale(4)},  {95, 37, 1, scale(5)}, {61, 5, 0, scale(6)},  {118, 37, 1, scale(7)}};
  const std::int64_t lo = 3;
  const std::int64_t hi = 129;
  const std::int64_t at = 4;  // a pulse's sample 0 lands on out[first + at]
  for (const Isa isa : isas_here()) {
    for (const std::int64_t filled : {lo, std::int64_t{20}, hi}) {
      std::vector<T> out(140, T(kNaN));
      for (std::int64_t k = lo; k < filled; ++k) out[k] = T(0.125f * static_cast<float>(k));
      std::vector<T> expected = out;
      std::vector<bool> written(out.size(), false);
      for (std::int64_t k = lo; k < filled; ++k) written[k] = true;
      for (const Pulse<T>& p : pulses) {
        for (std::uint32_t j = 0; j < p.count; ++j) {
          const std::int64_t k = p.first + at + j;
          if (k < lo || k >= hi) continue;
          const T x = blocks[p.group][j];
          T v;
          if constexpr (std::is_same_v<T, float>) {
            v = x * p.scale;
          } else {
            v = T(x.real() * p.scale.real() - x.imag() * p.scale.imag(),
                  x.real() * p.scale.imag() + x.imag() * p.scale.real());
          }
          if (!written[k]) expected[k] = T(0.0f);
          if constexpr (std::is_same_v<T, float>) {
            expected[k] = v + expected[k];
          } else {
            expected[k] = T(expected[k].real() + v.real(), v.imag() + expected[k].imag());
          }
          written[k] = true;
        }
      }
      for (std::int64_t k = lo; k < hi; ++k) {
        if (!written[k]) expected[k] = T(0.0f);
      }
      add_pulses_on(isa, PulseWrite<T>{out.data(), lo, hi, filled, at, samples.data()},
                    std::span<const Pulse<T>>(pulses));
      const auto* got = reinterpret_cast<const float*>(out.data());
      const auto* want = reinterpret_cast<const float*>(expected.data());
      for (std::size_t f = 0; f < out.size() * sizeof(T) / sizeof(float); ++f) {
        ASSERT_TRUE(same_float(got[f], want[f])) << f << " filled " << filled;
      }
    }
  }
}

TEST(AddPulses, EveryInstructionSetGivesTheStatedSamples) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  std::vector<std::vector<cfloat>> complex_blocks{std::vector<cfloat>(5), std::vector<cfloat>(37)};
  std::vector<std::vector<float>> real_blocks{std::vector<float>(5), std::vector<float>(37)};
  for (std::size_t g = 0; g < 2; ++g) {
    for (auto& x : complex_blocks[g]) x = cfloat(dist(gen), dist(gen));
    for (auto& x : real_blocks[g]) x = dist(gen);
  }
  complex_blocks[1][3] = cfloat(-0.0f, -0.0f);
  real_blocks[1][3] = -0.0f;
  check_pulses_as_stated(complex_blocks);
  check_pulses_as_stated(real_blocks);
}

TEST(AddScaled, ComplexMatchesStdComplexIncludingInfinityRecovery) {
  const std::vector<cfloat> src = special_samples();
  for (const cfloat scale : {cfloat(0.5f, -1.25f), cfloat(kInf, 0.0f), cfloat(1e30f, 1e30f)}) {
    std::vector<cfloat> out(src.size(), cfloat(0.25f, -0.5f));
    std::vector<cfloat> ref = out;
    add_scaled(out.data(), src.data(), src.size(), scale);
    for (std::size_t j = 0; j < src.size(); ++j) {
      const cfloat v = src[j] * scale;
      ref[j] = cfloat(ref[j].real() + v.real(), v.imag() + ref[j].imag());
      ASSERT_TRUE(same_float(out[j].real(), ref[j].real())) << j << " " << scale;
      ASSERT_TRUE(same_float(out[j].imag(), ref[j].imag())) << j << " " << scale;
    }
  }
}

TEST(AddScaled, OneFactorMatchesStdComplexIncludingInfinityRecovery) {
  const std::vector<cfloat> src = special_samples();
  std::vector<cfloat> factor = special_samples();
  std::reverse(factor.begin(), factor.end());  // specials meet randoms and each other
  for (const cfloat scale : {cfloat(0.5f, -1.25f), cfloat(kInf, 0.0f), cfloat(1e30f, 1e30f)}) {
    std::vector<cfloat> out(src.size(), cfloat(0.25f, -0.5f));
    std::vector<cfloat> ref = out;
    add_scaled_product(out.data(), src.data(), factor.data(), src.size(), scale);
    for (std::size_t j = 0; j < src.size(); ++j) {
      const cfloat v = (src[j] * scale) * factor[j];
      ref[j] = cfloat(ref[j].real() + v.real(), v.imag() + ref[j].imag());
      ASSERT_TRUE(same_float(out[j].real(), ref[j].real())) << j << " " << scale;
      ASSERT_TRUE(same_float(out[j].imag(), ref[j].imag())) << j << " " << scale;
    }
  }
}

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
  ASSERT_EQ(wa.size(), 7u);
  EXPECT_DOUBLE_EQ(a.start_time, 0.0);
  for (std::size_t i = 0; i < wa.size(); ++i) {
    // Child 0 lies 2 samples in; child 1 at the start, added second.
    float ref = 0.0f;
    if (i >= 2) ref = (*wave)[i - 2] * s + ref;
    if (i < 5) ref = ((*wave)[i] * s) * 0.37f * 1.0f + ref;
    EXPECT_TRUE(same_float(wa[i], ref)) << i;
    EXPECT_TRUE(same_float(wb[i], ref)) << i;
  }
}

TEST(OverlapAdd, ComplexFactorPathMultipliesLeftToRight) {
  WaveCache wc(1e-3);
  auto wave = std::make_shared<Wave<cfloat>>(Wave<cfloat>{{1.0f, 2.0f}, {kInf, 0.0f}});
  auto f = std::make_shared<Wave<cfloat>>(Wave<cfloat>{{0.5f, -0.5f}, {kInf, kInf}});
  const cfloat s(0.0f, 1.0f);
  const EnvPtr child = std::make_shared<Stub<cfloat>>(0.0, wave, s, std::vector{f});
  // The overlap-add itself: a decode refuses the samples it makes infinite.
  const EnvPtr sum = (*child) + child;
  const SumParts<cfloat> parts = static_cast<const EnvSum&>(*sum).parts<cfloat>(wc, 0.0);
  std::vector<cfloat> w(parts.length);
  add_parts(parts, parts.late, w.data(), w.size(), 0, false, false);
  ASSERT_EQ(w.size(), wave->size());
  EXPECT_THROW(decode_envelope(sum, wc), std::runtime_error);
  for (std::size_t i = 0; i < w.size(); ++i) {
    const cfloat v = ((*wave)[i] * s) * (*f)[i];
    const cfloat once(0.0f + v.real(), v.imag() + 0.0f);
    const cfloat twice(once.real() + v.real(), v.imag() + once.imag());
    EXPECT_TRUE(same_float(w[i].real(), twice.real())) << i;
    EXPECT_TRUE(same_float(w[i].imag(), twice.imag())) << i;
  }
}

TEST(DeepCopy, EachSharedNodeCopiedOnce) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 0.5f);
  const EnvPtr p = (*g) * 2.0f;
  const EnvPtr s = (*p) + p;
  (*s) += (*g) >> 1.0;
  const auto copy = std::dynamic_pointer_cast<EnvSum>(s->copy());
  ASSERT_TRUE(copy);
  ASSERT_NE(copy.get(), s.get());
  ASSERT_EQ(copy->envs().size(), 3u);
  const auto p0 = std::dynamic_pointer_cast<EnvProd<float>>(copy->envs()[0]);
  const auto p1 = std::dynamic_pointer_cast<EnvProd<float>>(copy->envs()[1]);
  const auto sh = std::dynamic_pointer_cast<EnvShift>(copy->envs()[2]);
  ASSERT_TRUE(p0 && p1 && sh);
  EXPECT_EQ(p0, p1);  // a shared composite is copied once
  EXPECT_NE(p0, p);
  EXPECT_EQ(p0->env(), p1->env());  // one copy of the shared leaf
  EXPECT_EQ(p0->env(), sh->env());
  EXPECT_NE(p0->env(), g);
  EXPECT_EQ(p0->amp, 2.0f);
  EXPECT_EQ(sh->dt, 1.0);
  EXPECT_EQ(copy->to_string(), s->to_string());
}

TEST(DeepCopy, KeepsShapeAndProductVariant) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const EnvPtr cp = (*((*g) * cfloat(0.0f, 2.0f))) >> 3.0;
  const auto copy = std::dynamic_pointer_cast<EnvProd<cfloat>>(cp->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->amp, cfloat(0.0f, 2.0f));
  const auto shift = std::dynamic_pointer_cast<EnvShift>(copy->env());
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->dt, 3.0);
  EXPECT_NE(shift->env(), g);
  EXPECT_EQ(shift->env()->to_string(), "Gaussian");

  CopyMap copies;
  const EnvPtr leaf_copy = copy_child(g, copies);
  EXPECT_EQ(copy_child(g, copies), leaf_copy);  // copied once per map
  EXPECT_NE(leaf_copy, g);
}

TEST(NullOperands, RejectedBeforeStored) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const EnvPtr null;
  const auto sum = std::dynamic_pointer_cast<EnvSum>((*g) + g);
  EXPECT_THROW(std::make_shared<EnvShift>(null, 1.0), std::invalid_argument);
  EXPECT_THROW(std::make_shared<EnvProd<float>>(null, 1.0f), std::invalid_argument);
  EXPECT_THROW(std::make_shared<EnvProd<cfloat>>(null, cfloat(1.0f)), std::invalid_argument);
  EXPECT_THROW((*g) + null, std::invalid_argument);
  EXPECT_THROW((*g) += null, std::invalid_argument);
  EXPECT_THROW((*sum) + null, std::invalid_argument);
  EXPECT_THROW((*sum) += null, std::invalid_argument);
  EXPECT_THROW(sum->append(null), std::invalid_argument);
  EXPECT_THROW(0.0 + null, std::invalid_argument);
  EXPECT_THROW(2.0f * null, std::invalid_argument);
  EXPECT_THROW(cfloat(2.0f) * null, std::invalid_argument);
  EXPECT_THROW((*g) - null, std::invalid_argument);
  EXPECT_THROW((*g) -= null, std::invalid_argument);
  EXPECT_THROW((*sum) - null, std::invalid_argument);
  EXPECT_THROW((*sum) -= null, std::invalid_argument);
  EXPECT_THROW(0.0 - null, std::invalid_argument);
  EXPECT_EQ(sum->envs().size(), 2u);
}

TEST(Products, SamplingKinds) {
  WaveCache wc(1e-3);
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const EnvPtr cp = (*g) * cfloat(0.0f, 1.0f);
  try {
    cp->real_time_func(wc, 0.0);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "COMPLEX EnvProd should not call real_time_func!");
  }
  // A real factor over a complex child is complex and scales both parts.
  const EnvPtr rp = std::make_shared<EnvProd<float>>(cp, -3.0f);
  EXPECT_TRUE(rp->is_complex());
  EXPECT_THROW(rp->real_time_func(wc, 0.0), std::runtime_error);
  const auto child = decode_envelope(cp, wc);
  const auto prod = decode_envelope(rp, wc);
  const auto& c = *std::get<WavePtr<cfloat>>(child.wave);
  const auto& p = *std::get<WavePtr<cfloat>>(prod.wave);
  ASSERT_EQ(c.size(), p.size());
  for (std::size_t i = 0; i < c.size(); ++i) EXPECT_EQ(p[i], c[i] * -3.0f) << i;
}

TEST(EmptySum, HasNoSpanAndCannotBeSampled) {
  WaveCache wc(1e-3);
  const auto empty = std::make_shared<EnvSum>();
  EXPECT_FALSE(empty->is_complex());
  EXPECT_EQ(empty->to_string(), "EnvSum()");
  EXPECT_THROW(empty->start(), std::runtime_error);
  EXPECT_THROW(empty->end(), std::runtime_error);
  EXPECT_THROW(empty->duration(), std::runtime_error);
  EXPECT_THROW(empty->real_time_func(wc, 0.0), std::runtime_error);
  EXPECT_THROW(decode_envelope(empty, wc), std::runtime_error);
  EXPECT_EQ(empty->copy()->to_string(), "EnvSum()");
  EXPECT_EQ(((*empty) * 2.0f)->to_string(), "EnvSum()");

  // Adding an empty sum contributes no children.
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  EXPECT_EQ(((*g) + empty)->to_string(), "EnvSum(Gaussian)");
  (*empty) += g;
  EXPECT_EQ(empty->start(), g->start());
}

// Little-endian bytes of a value, built without the library's writer.
template <class T>
std::string le(T v) {
  const auto bits =
      std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(v);
  std::string out;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return out;
}

TEST(Records, BytesAndChildren) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const auto shift = EnvShift(g, 2.5).serialization_state();
  EXPECT_EQ(shift.bytes, std::string(1, '\x0c') + le(2.5));
  EXPECT_EQ(shift.children, std::vector<const AbstractEnvelope*>{g.get()});

  const auto real = EnvProd<float>(g, -0.75f).serialization_state();
  EXPECT_EQ(real.bytes, std::string("\x0d\x00", 2) + le(-0.75f));
  const auto cplx = EnvProd<cfloat>(g, cfloat(1.5f, -2.0f)).serialization_state();
  EXPECT_EQ(cplx.bytes, std::string("\x0d\x01", 2) + le(1.5f) + le(-2.0f));
  EXPECT_EQ(cplx.children.size(), 1u);

  const EnvPtr s = (*g) + ((*g) >> 1.0);
  const auto sum = s->serialization_state();
  EXPECT_EQ(sum.bytes, std::string(1, '\x0e') + le(std::uint64_t{2}));
  ASSERT_EQ(sum.children.size(), 2u);
  EXPECT_EQ(sum.children[0], g.get());
  EXPECT_EQ(EnvSum().serialization_state().bytes, std::string(1, '\x0e') + le(std::uint64_t{0}));
}

TEST(Records, ReadBackAndResolveChildren) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  std::string data = le(4.0) + std::string("\x01", 1) + le(0.5f) + le(-1.0f);
  std::size_t pos = 0;
  const auto shift = EnvShift::deserialize(data, pos);
  EXPECT_EQ(shift->dt, 4.0);
  const auto prod = std::dynamic_pointer_cast<EnvProd<cfloat>>(deserialize_prod(data, pos));
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->amp, cfloat(0.5f, -1.0f));
  EXPECT_EQ(pos, data.size());
  std::string flat("\x00", 1);
  flat += le(2.0f);
  pos = 0;
  EXPECT_TRUE(std::dynamic_pointer_cast<EnvProd<float>>(deserialize_prod(flat, pos)));

  const std::vector<EnvPtr> nodes{shift, prod, g};
  const std::vector<SVIT> refs{2, 0};
  shift->set_deserialized_env_ptr(std::span(refs).first(1), nodes);
  prod->set_deserialized_env_ptr(std::span(refs).last(1), nodes);
  EXPECT_EQ(shift->env(), g);
  EXPECT_EQ(prod->env(), shift);
  EXPECT_EQ(prod->start(), g->start() + 4.0);
}

TEST(Records, RefuseBadReferences) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const std::vector<EnvPtr> nodes{g, nullptr};
  auto shift = std::make_shared<EnvShift>(PendingChild{}, 1.0);
  const auto message = [&](std::vector<SVIT> refs) {
    return message_of([&] { shift->set_deserialized_env_ptr(refs, nodes); });
  };
  EXPECT_EQ(message({2}), "Serialized EnvShift refers to node 2 but only 2 nodes exist.");
  EXPECT_EQ(message({1}), "Serialized EnvShift refers to node 1 which was not built.");
  EXPECT_EQ(message({}), "Serialized EnvShift names 1 children, not 0.");
  EXPECT_FALSE(shift->env());

  // Two slots, one reference.
  const std::string sum_record = le(std::uint64_t{2}) + le(std::uint32_t{0}) + le(std::uint32_t{0});
  std::size_t pos = 0;
  const EnvPtr sum = EnvSum::deserialize(sum_record, pos);
  EXPECT_EQ(sum->child_count(), 2u);
  const std::vector<SVIT> one_ref{0};
  EXPECT_THROW(sum->set_deserialized_env_ptr(one_ref, nodes), std::runtime_error);
  // A leaf takes none.
  EXPECT_THROW(g->check_children(one_ref, nodes), std::runtime_error);
  EXPECT_NO_THROW(g->set_deserialized_env_ptr({}, nodes));
}

TEST(Records, RefuseChildCountBeyondTheData) {
  // Count 3 with 8 bytes left: at most 2 references could follow.
  std::string data = le(std::uint64_t{3}) + std::string(8, '\0');
  std::size_t pos = 0;
  EXPECT_THROW(EnvSum::deserialize(data, pos), std::runtime_error);
  data = le(std::numeric_limits<std::uint64_t>::max());
  pos = 0;
  EXPECT_THROW(EnvSum::deserialize(data, pos), std::runtime_error);
  data = le(std::uint64_t{2}) + std::string(8, '\0');
  pos = 0;
  EXPECT_NO_THROW(EnvSum::deserialize(data, pos));
}

}  // namespace
}  // namespace ondulix
