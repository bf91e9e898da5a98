// What Python cannot see of the envelope core: feature hashes, lazy-array
// multiplication order, cache slots on both sides of time 0, how parallel
// loops split their work.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "envelopes/envelopes.h"
#include "support/wave_cache_probe.h"

using namespace ondulix;

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

TEST(EnvFeatureHash, OneEntryHashesToItself) {
  EXPECT_EQ(EnvFeature::Hash{}(EnvFeature{12345}), 12345u);
  EXPECT_EQ(EnvFeature::Hash{}(EnvFeature{-1}), std::numeric_limits<std::size_t>::max());
}

TEST(EnvFeatureHash, MixesFurtherEntriesInOrder) {
  const std::uint64_t expected = mix(mix(7, 11), static_cast<std::uint64_t>(-3));
  EXPECT_EQ(EnvFeature::Hash{}(EnvFeature{7, 11, -3}), expected);
  EXPECT_NE(EnvFeature::Hash{}(EnvFeature{1, 2}), EnvFeature::Hash{}(EnvFeature{2, 1}));
}

TEST(EnvFeature, EqualityByContentsAndText) {
  EXPECT_EQ((EnvFeature{1, 2}), (EnvFeature{1, 2}));
  EXPECT_FALSE((EnvFeature{1, 2}) == (EnvFeature{1, 2, 0}));
  EXPECT_EQ((EnvFeature{12, 0}).to_string(), "[12 0 ]");
  EXPECT_EQ(EnvFeature{}.to_string(), "[]");
}

TEST(LazyArray, MultipliesLeftToRightInSinglePrecision) {
  // Chosen so that a different association order rounds differently.
  auto wave = std::make_shared<Wave<cfloat>>(Wave<cfloat>{{1.0f + 1e-7f, 3.0f}});
  auto f1 = std::make_shared<Wave<cfloat>>(Wave<cfloat>{{3.0f, -1.0f}});
  auto f2 = std::make_shared<Wave<cfloat>>(Wave<cfloat>{{1.0f / 3.0f, 0.5f}});
  auto a = std::make_shared<LazyArray<cfloat>>(cfloat(0.1f, 0.2f), wave);
  auto b = std::make_shared<LazyArray<cfloat>>(cfloat(1.0f, 0.0f), f1);
  b->factors.push_back(f2);
  const cfloat old_scale = a->scale;
  *a *= b;
  ASSERT_EQ(a->factors.size(), 2u);
  EXPECT_EQ(a->factors[0], f1);
  EXPECT_EQ(a->factors[1], f2);
  EXPECT_EQ(a->scale, old_scale * cfloat(1.0f, 0.0f));
  const auto out = a->eval();
  for (std::size_t i = 0; i < 2; ++i) {
    cfloat v = (*wave)[i] * a->scale;
    v = v * (*f1)[i];
    v = v * (*f2)[i];
    EXPECT_EQ((*out)[i], v);
  }
  EXPECT_NE(out, wave);
}

TEST(LazyArray, SizeMismatchThrowsAndChangesNothing) {
  auto a =
      std::make_shared<LazyArray<cfloat>>(cfloat(2.0f, 0.0f), std::make_shared<Wave<cfloat>>(4));
  auto b =
      std::make_shared<LazyArray<cfloat>>(cfloat(3.0f, 0.0f), std::make_shared<Wave<cfloat>>(5));
  try {
    *a *= b;
    FAIL() << "expected a size error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "LazyArray cannot be multiplied by other LazyArray with different sizes.");
  }
  EXPECT_TRUE(a->factors.empty());
  EXPECT_EQ(a->scale, cfloat(2.0f, 0.0f));
}

TEST(LazyArray, ScalingForms) {
  auto c =
      std::make_shared<LazyArray<cfloat>>(cfloat(1.0f, 0.0f), std::make_shared<Wave<cfloat>>(1));
  EXPECT_EQ(c->scale_by(2.0f), c);
  EXPECT_EQ(c->scale, cfloat(2.0f, 0.0f));
  c->scale_by(cfloat(0.0f, 1.0f));
  EXPECT_EQ(c->scale, cfloat(0.0f, 2.0f));
  auto r = std::make_shared<LazyArray<float>>(
      2.0f, std::make_shared<Wave<float>>(Wave<float>{1.0f, 2.0f, 3.0f}));
  r->scale_by(1.5f);
  EXPECT_EQ(*r->eval(), (Wave<float>{3.0f, 6.0f, 9.0f}));
  EXPECT_EQ(*r->wave, (Wave<float>{1.0f, 2.0f, 3.0f}));
}

struct SlotCase {
  double start;
  std::int64_t remainder;
  double grid_start;
  double offset;
};

class CacheSlots : public ::testing::TestWithParam<SlotCase> {};

TEST_P(CacheSlots, TruncateTowardZero) {
  WaveCache wc(0.001);
  const auto c = GetParam();
  const GridPlace p = wc.place(c.start);
  EXPECT_DOUBLE_EQ(p.grid_start, c.grid_start);
  EXPECT_NEAR(p.offset, c.offset, 1e-15);
  EXPECT_EQ(p.remainder, c.remainder);
  // Blocks are keyed by the remainder: five steps further from time 0 the
  // same block is found; real and complex blocks never mix.
  const auto block = WaveCacheProbe::mark<float>(wc, "Gaussian", c.start);
  EXPECT_EQ(WaveCacheProbe::found<float>(wc, "Gaussian", c.start + std::copysign(0.005, c.start)),
            block);
  EXPECT_EQ(WaveCacheProbe::found<cfloat>(wc, "Gaussian", c.start), nullptr);
}

INSTANTIATE_TEST_SUITE_P(BothSidesOfZero, CacheSlots,
                         ::testing::Values(SlotCase{0.0123, 30, 0.012, 0.0003},
                                           SlotCase{-0.0123, -30, -0.012, -0.0003},
                                           SlotCase{-0.0003, -30, 0.0, -0.0003},
                                           SlotCase{0.0007, 70, 0.0, 0.0007}));

TEST(WaveCache, SameRemainderSharesOneFeatureMap) {
  WaveCache wc(0.001);
  const auto a = WaveCacheProbe::mark<float>(wc, "Rect", 0.0123);
  EXPECT_EQ(WaveCacheProbe::found<float>(wc, "Rect", 0.0453), a);
  EXPECT_EQ(WaveCacheProbe::found<float>(wc, "Rect", 0.01231), nullptr);
  EXPECT_EQ(WaveCacheProbe::found<float>(wc, "Triangle", 0.0123), nullptr);
  // Offset 0 is the slot of a start on a grid point.
  const auto carrier = WaveCacheProbe::mark<cfloat>(wc, "MixExp");
  EXPECT_EQ(WaveCacheProbe::found<cfloat>(wc, "MixExp", 0.002), carrier);
}

TEST(WaveCache, ResolutionNotAMultipleOfTheQuantum) {
  WaveCache wc(1.5e-5);
  EXPECT_EQ(wc.resolution_quanta(), 2);
  EXPECT_FALSE(wc.whole_quanta());
  // 3e-5 is two grid steps: the block starts on it, with no offset.
  const GridPlace slot = wc.place(3e-5);
  EXPECT_DOUBLE_EQ(slot.grid_start, 3e-5);
  EXPECT_EQ(slot.offset, 0.0);
  // 3.7e-5 lies 0.7e-5 past step 2, which rounds to one quantum; -3.7e-5
  // lies 0.8e-5 past step -3, the grid point below it, as on the other side.
  EXPECT_EQ(wc.place(3.7e-5).step, 2);
  EXPECT_EQ(wc.place(3.7e-5).remainder, 1);
  EXPECT_EQ(wc.place(-3.7e-5).step, -3);
  EXPECT_EQ(wc.place(-3.7e-5).remainder, 1);
  // 4.2e-5 is within half a quantum of step 3 and starts there.
  EXPECT_EQ(wc.place(4.2e-5).step, 3);
  EXPECT_EQ(wc.place(4.2e-5).remainder, 0);
}

struct GridCase {
  double resolution;
  bool whole;
};

class GridRule : public ::testing::TestWithParam<GridCase> {};

// Far from time 0 the grid point is still step * resolution, and the start
// lies within half a quantum of grid_start + offset.
TEST_P(GridRule, StartsLandWithinHalfAQuantum) {
  const GridCase c = GetParam();
  const WaveCache wc(c.resolution);
  EXPECT_EQ(wc.whole_quanta(), c.whole);
  for (const double t : {0.0, 1.2345678, -1.2345678, 1e3 + 1.7e-6, 1e7, 1e7 + 0.123456, -1e7}) {
    const GridPlace p = wc.place(t);
    EXPECT_EQ(p.grid_start, static_cast<double>(p.step) * c.resolution) << t;
    EXPECT_EQ(p.offset, static_cast<double>(p.remainder) * 1e-5) << t;
    EXPECT_LE(std::fabs(p.grid_start + p.offset - t), 0.5e-5 + 1e-8) << t;
    // Inside one step: toward time 0 at a whole-quantum resolution, where
    // the remainder has the sign of the start; at or below the start at any
    // other, where it is never negative.
    EXPECT_LT(std::fabs(p.offset), c.resolution) << t;
    EXPECT_GE(p.remainder * (t < 0 && c.whole ? -1 : 1), 0) << t;
  }
}

INSTANTIATE_TEST_SUITE_P(Resolutions, GridRule,
                         ::testing::Values(GridCase{0.001, true}, GridCase{0.1 * 3, true},
                                           GridCase{1.0 / 2.4, false}, GridCase{1.0 / 3.0, false},
                                           GridCase{1.5e-5, false}, GridCase{1e-5, true}),
                         [](const auto& info) {
                           return std::string(info.param.whole ? "whole" : "fractional") +
                                  std::to_string(info.index);
                         });

TEST(WaveCache, TimeOffTheGridIsRefused) {
  WaveCache wc(0.001);
  for (const double t : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300}) {
    EXPECT_THROW(wc.place(t), std::runtime_error);
  }
}

// Storage handed out for overwrite must not leave a wave that later grows
// with stale samples: the wave and its copies zero-fill what they grow by.
TEST(WaveAlloc, AWaveForOverwriteAndItsCopiesFillWhereTheyGrow) {
  const auto wave = make_wave_for_overwrite<cfloat>(1000);
  ASSERT_EQ(wave->size(), 1000u);
  std::fill(wave->begin(), wave->end(), cfloat(1.0f, 2.0f));
  Wave<cfloat> copy = *wave;
  for (Wave<cfloat>* w : {wave.get(), &copy}) {
    std::fill(w->begin(), w->end(), cfloat(1.0f, 2.0f));
    w->resize(10);
    w->resize(1000);  // within the capacity, over the old samples
    EXPECT_EQ((*w)[9], cfloat(1.0f, 2.0f));
    for (std::size_t i = 10; i < w->size(); ++i) ASSERT_EQ((*w)[i], cfloat(0.0f, 0.0f)) << i;
  }
}

// The planner's pieces tile the work in order, none below the least worth a
// piece once there are two, a few a thread, on no more threads than asked
// for or than the process may run on.
TEST(SplitWork, PiecesTileTheWorkOnABoundedTeam) {
  struct Case {
    std::size_t units, min_piece;
    int threads;
  };
  const std::size_t big = std::size_t{1} << 62;
  for (const Case c : {Case{0, 1, 4}, Case{1, 1, 4}, Case{8191, 4096, 8}, Case{8192, 4096, 8},
                       Case{100000, 4096, 2}, Case{3, 1, 16}, Case{1000, 0, 3},
                       Case{big + 12345, 7, 1024}, Case{5000, 1, 1}}) {
    const WorkSplit s = split_work(c.units, c.min_piece, c.threads);
    const std::size_t least = std::max<std::size_t>(c.min_piece, 1);
    const auto cap = static_cast<std::size_t>(std::min(c.threads, available_cores()));
    ASSERT_GE(s.pieces, 1u) << c.units;
    EXPECT_EQ(s.units, c.units);
    EXPECT_GE(s.team, 1);
    EXPECT_LE(static_cast<std::size_t>(s.team), std::min(cap, s.pieces));
    if (cap < 2 || c.units / least < 2) {
      EXPECT_EQ(s.pieces, 1u);
      EXPECT_EQ(s.team, 1);
    } else {
      EXPECT_EQ(s.pieces, std::min(c.units / least, cap * kPiecesPerThread)) << c.units;
      EXPECT_EQ(static_cast<std::size_t>(s.team), std::min(cap, s.pieces));
    }
    EXPECT_EQ(s.begin(0), 0u);
    EXPECT_EQ(s.end(s.pieces - 1), c.units);
    for (std::size_t k = 0; k < s.pieces; ++k) {
      // floor(units * k / pieces), in 128 bits.
      const auto exact =
          static_cast<std::size_t>(static_cast<unsigned __int128>(c.units) * k / s.pieces);
      ASSERT_EQ(s.begin(k), exact) << c.units << " " << k;
      if (s.pieces > 1) {
        ASSERT_GE(s.end(k) - s.begin(k), least);
      }
    }
  }
}

// Every item runs once whatever the team, a loop inside a loop runs on its
// thread alone, and of several failing items the lowest one's error comes
// out once all have run.
TEST(ParallelForEach, EachItemOnceAndTheLowestErrorAfterAll) {
  for (const std::size_t count : {1, 2, 7, 64, 1000}) {
    for (const int threads : {1, 2, 3, 16}) {
      std::vector<std::atomic<int>> seen(count);
      std::atomic<int> nested_teams{0};
      parallel_for_each(count, threads, [&](std::size_t i) {
        seen[i].fetch_add(1);
        if (split_work(1000, 1, threads).team != 1) nested_teams.fetch_add(1);
      });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << count << " " << i;
      // A loop of one item, or on one thread, runs on the caller as it is.
      if (count > 1 && std::min(threads, available_cores()) > 1) {
        EXPECT_EQ(nested_teams.load(), 0);
      }
    }
  }
  if (available_cores() < 2) GTEST_SKIP() << "one core: the first error ends the loop";
  std::vector<std::atomic<int>> ran(200);
  try {
    parallel_for_each(ran.size(), 4, [&](std::size_t i) {
      ran[i].fetch_add(1);
      if (i % 50 == 17) throw std::runtime_error("item " + std::to_string(i));
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 17");
  }
  for (const auto& r : ran) EXPECT_EQ(r.load(), 1);
}
