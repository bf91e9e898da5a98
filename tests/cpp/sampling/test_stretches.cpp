// The stretches a real sum's pulses reach: every sample outside them is
// zero, a lone pulse's are its block's times its scale, and each stretch
// written alone gives the samples of the whole decode.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "envelopes/envelopes.h"
#include "envelopes/sampling/stretches.h"
#include "support/floats.h"

namespace ondulix {
namespace {

struct Seen {
  std::size_t first, end;
  bool lone;
};

// Pulses 4 apart, each reaching less than 1 on either side, a pair 0.3
// apart that overlaps, and amplitudes that differ.
EnvPtr pulses() {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.25, 1.0f);
  const std::vector<double> dt{0.0, 4.0, 4.3, 8.0, 12.0};
  const std::vector<float> amp{0.5f, -1.0f, 0.25f, 2.0f, 0.75f};
  return align(g, dt, amp);
}

TEST(Stretches, CoverEverySampleAndWriteAsTheDecode) {
  WaveCache wc(0.1);
  const PreparedDecode p = prepare_decode(pulses(), wc, -3.0, 15.0, Outside::zeros);
  std::vector<float> whole(p.length);
  p.write(whole.data());
  // Whole and cut through pulses at both ends.
  for (const auto& [from, count] : {std::pair<std::size_t, std::size_t>{0, p.length}, {35, 80}}) {
    std::vector<Seen> seen;
    std::vector<float> written(count, 0.0f);
    const bool sum = p.each_stretch(from, count, [&](const SumStretch& s) {
      ASSERT_LT(s.first, s.end);
      ASSERT_LE(s.end, count);
      if (!seen.empty()) {
        ASSERT_LE(seen.back().end, s.first);
      }
      seen.push_back({s.first, s.end, s.block != nullptr});
      ASSERT_TRUE(s.plain);
      std::vector<float> x(s.end - s.first);
      p.write_stretch(from, s, x.data());
      for (std::size_t k = 0; k < x.size(); ++k) written[s.first + k] = x[k];
      if (s.block) {
        for (std::size_t k = 0; k < x.size(); ++k)
          EXPECT_TRUE(same_float(x[k], s.block[s.skip + k] * s.scale + 0.0f)) << k;
      }
    });
    ASSERT_TRUE(sum);
    for (std::size_t k = 0; k < count; ++k)
      EXPECT_TRUE(same_float(written[k], whole[from + k])) << from << " " << k;
    std::size_t lone = 0;
    for (const Seen& s : seen) lone += s.lone ? 1 : 0;
    if (count == p.length) {
      // Three alone, the pair in one stretch.
      EXPECT_EQ(seen.size(), 4u);
      EXPECT_EQ(lone, 3u);
    } else {
      EXPECT_GE(seen.size(), 2u);
      EXPECT_EQ(seen.front().first, 0u);  // the pulse cut by the piece's start
    }
  }
}

TEST(Stretches, NoneForARootThatIsNotASum) {
  WaveCache wc(0.1);
  const PreparedDecode leaf =
      prepare_decode(std::make_shared<Gaussian>(0.0, 0.25, 1.0f), wc, -3.0, 3.0, Outside::zeros);
  int visits = 0;
  EXPECT_FALSE(leaf.each_stretch(0, leaf.length, [&](const SumStretch&) { ++visits; }));
  const PreparedDecode complex =
      prepare_decode(align(std::make_shared<GaussianDRAG>(0.0, 0.25, 1.0f, 0.5, 0.01, 0.3),
                           std::vector<double>{0.0, 4.0}),
                     wc, -3.0, 7.0, Outside::zeros);
  EXPECT_FALSE(complex.each_stretch(0, complex.length, [&](const SumStretch&) { ++visits; }));
  EXPECT_EQ(visits, 0);
}

}  // namespace
}  // namespace ondulix
