// The adding kernels on every instruction set: scaled waves, products and
// pulses give the samples of the stated order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <type_traits>
#include <vector>

#include "envelopes/envelopes.h"
#include "support/floats.h"

namespace ondulix {
namespace {

// The first 81 samples are all ordered pairs of the nine special floats, so each meets every other
// as real and as imaginary part. The fixed seed makes two calls return equal vectors.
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

// A length of 1001 is odd, so samples are left over after any whole number of vectors.
TEST(AddScaled, RealMatchesStatedOrder) {
  std::mt19937 gen(1);
  std::uniform_real_distribution<float> dist(-3.0f, 3.0f);
  std::vector<float> src(1001), out(1001), ref(1001);
  for (auto& x : src) x = dist(gen);
  // Kernel and reference start from the same old values, so a difference at the end can only come
  // from the adding.
  for (std::size_t j = 0; j < out.size(); ++j) out[j] = ref[j] = dist(gen);
  const float scale = 0.3f;
  add_scaled(out.data(), src.data(), src.size(), scale);
  for (std::size_t j = 0; j < ref.size(); ++j) {
    // The stated order rounds the product to float before the sum; a fused multiply-add rounds
    // once and can differ in the last bit.
    const float v = src[j] * scale;
    ref[j] = v + ref[j];
    ASSERT_TRUE(same_float(out[j], ref[j])) << j;
  }
}

// Every instruction set the CPU has gives the samples of the stated order,
// into old samples and into fresh ones (read as zeros, -0 turning into +0),
// for every length around the vector widths.
std::vector<Isa> isas_here() {
  // The baseline is there unconditionally, so loops over this list run at least once. AVX2 needs
  // the check first, as its instructions fault on a CPU without them.
  std::vector<Isa> out{Isa::baseline};
  if (has_isa(Isa::avx2)) out.push_back(Isa::avx2);
  return out;
}

TEST(AddScaled, EveryInstructionSetGivesTheStatedSamples) {
  std::vector<cfloat> src = special_samples();
  // With scale (0.5, -1.25) this sample's product has real part -0 - 0 = -0, which a fresh output
  // must turn into +0 and an old one must absorb.
  src[3] = cfloat(-0.0f, -0.0f);
  std::vector<float> flat(src.size());
  // Infinities at every seventh place, index 0 included, put a sample that is not finite into each
  // nonempty real run.
  for (std::size_t j = 0; j < src.size(); ++j) flat[j] = j % 7 == 0 ? kInf : src[j].imag();
  for (const Isa isa : isas_here()) {
    // An AVX2 register holds 8 floats or 4 complex samples, so these counts give no vector at all,
    // exact fits and leftovers. A count of 0 must report no bad sample, as any_of on an empty
    // range is false.
    for (std::size_t count : {0, 1, 2, 3, 5, 8, 9, 17, 1000}) {
      for (const cfloat scale : {cfloat(0.5f, -1.25f), cfloat(kInf, 0.0f), cfloat(-0.0f, 0.0f)}) {
        std::vector<cfloat> out(count, cfloat(0.25f, -0.5f));
        // The NaN filling shows up in the result if a kernel told to treat its output as fresh
        // reads the old storage instead of zeros.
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
        // std::complex<float> may be read as two floats, real then imaginary, so one bad part is
        // enough to make the sample bad.
        EXPECT_EQ(out_bad, any_bad(reinterpret_cast<const float*>(out.data()), 2 * count));
        EXPECT_EQ(fresh_bad, any_bad(reinterpret_cast<const float*>(fresh.data()), 2 * count));
        EXPECT_EQ(real_bad, any_bad(real_out.data(), count));
        for (std::size_t j = 0; j < count; ++j) {
          const cfloat v = src[j] * scale;
          const cfloat old(0.25f, -0.5f);
          ASSERT_TRUE(same_float(out[j].real(), old.real() + v.real())) << j;
          ASSERT_TRUE(same_float(out[j].imag(), v.imag() + old.imag())) << j;
          // Adding 0.0f is not idle here: 0 + -0 is +0, so the sign of a zero product must not
          // survive.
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
  // Group g of a pulse picks blocks[g]. There must be two blocks, of at least 5 and 37 samples,
  // because the pulses below read that many from groups 0 and 1.
  const std::vector<const T*> samples{blocks[0].data(), blocks[1].data()};
  const auto scale = [](int k) {
    if constexpr (std::is_same_v<T, float>) {
      // A scale of -0 turns positive samples into -0. The other scales vary in size and sign, such
      // as 0.25 for k = 1 and -0.25 for k = 2.
      return k % 3 == 0 ? -0.0f : 0.75f - 0.5f * static_cast<float>(k);
    } else {
      return T(0.75f - 0.5f * static_cast<float>(k), k % 3 == 0 ? -0.0f : 0.25f * k);
    }
  };
  // Overlapping, in a gap, out of order, reaching out of the range, empty.
  const std::vector<Pulse<T>> pulses{
      {2, 37, 1, scale(0)}, {10, 5, 0, scale(1)},  {60, 37, 1, scale(2)}, {30, 0, 0, scale(3)},
      {0, 5, 0, scale(4)},  {95, 37, 1, scale(5)}, {61, 5, 0, scale(6)},  {118, 37, 1, scale(7)}};
  // The range is half open. The last pulse would cover 122 to 158 and must stop at 128; the 3
  // samples before the range and the 11 after it must keep their NaN.
  const std::int64_t lo = 3;
  const std::int64_t hi = 129;
  const std::int64_t at = 4;  // a pulse's sample 0 lands on out[first + at]
  for (const Isa isa : isas_here()) {
    // Samples from lo up to filled hold old values: none, some, or all of the range. With 20, the
    // first pulse, covering 6 to 42, adds to old samples up to 19 and writes fresh ones from
    // there.
    for (const std::int64_t filled : {lo, std::int64_t{20}, hi}) {
      std::vector<T> out(140, T(kNaN));
      for (std::int64_t k = lo; k < filled; ++k) out[k] = T(0.125f * static_cast<float>(k));
      std::vector<T> expected = out;
      std::vector<bool> written(out.size(), false);
      for (std::int64_t k = lo; k < filled; ++k) written[k] = true;
      // Pulses are added in list order, not by position, since float sums depend on the order
      // where pulses overlap.
      for (const Pulse<T>& p : pulses) {
        for (std::uint32_t j = 0; j < p.count; ++j) {
          const std::int64_t k = p.first + at + j;
          if (k < lo || k >= hi) continue;
          const T x = blocks[p.group][j];
          T v;
          if constexpr (std::is_same_v<T, float>) {
            v = x * p.scale;
          } else {
            // This is the plain product formula, without the infinity recovery of std::complex
            // multiplication that the add_scaled tests expect.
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
      // With filled at lo, no pulse reaches sample 3 or samples 43 to 63, so the kernel itself has
      // to zero them over the NaN.
      for (std::int64_t k = lo; k < hi; ++k) {
        if (!written[k]) expected[k] = T(0.0f);
      }
      add_pulses_on(isa, PulseWrite<T>{out.data(), lo, hi, filled, at, samples.data()},
                    std::span<const Pulse<T>>(pulses));
      const auto* got = reinterpret_cast<const float*>(out.data());
      const auto* want = reinterpret_cast<const float*>(expected.data());
      // The comparison covers the whole buffer, outside the range too, so a stray write fails. For
      // complex samples f counts floats, so sample f / 2 is the one that differs.
      for (std::size_t f = 0; f < out.size() * sizeof(T) / sizeof(float); ++f) {
        ASSERT_TRUE(same_float(got[f], want[f])) << f << " filled " << filled;
      }
    }
  }
}

TEST(AddPulses, EveryInstructionSetGivesTheStatedSamples) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
  // Neither 5 nor 37 is a multiple of 4 or 8, so each block leaves a remainder after whole
  // vectors.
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
  // Recovery matters when both parts come out NaN: (inf, NaN) times (inf, 0) does so by the plain
  // formula, yet std::complex gives an infinite real part. The last scale overflows finite samples
  // such as 1e30.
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
      // The scale goes in before the factor; grouping scale and factor first could round, overflow
      // or recover differently.
      const cfloat v = (src[j] * scale) * factor[j];
      ref[j] = cfloat(ref[j].real() + v.real(), v.imag() + ref[j].imag());
      ASSERT_TRUE(same_float(out[j].real(), ref[j].real())) << j << " " << scale;
      ASSERT_TRUE(same_float(out[j].imag(), ref[j].imag())) << j << " " << scale;
    }
  }
}

}  // namespace
}  // namespace ondulix
