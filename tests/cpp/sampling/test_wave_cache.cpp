// Lazy-array multiplication order, cache slots on both sides of time 0 and
// storage handed out for overwrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "envelopes/envelopes.h"
#include "support/wave_cache_probe.h"

using namespace ondulix;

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
