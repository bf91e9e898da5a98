// Feature hashes and equality.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "envelopes/core/env_feature.h"

using namespace ondulix;

namespace {

// Restates the step that folds a further entry into a feature's hash, so the tests can compute the
// expected value themselves. The first entry is the seed, and equality and text follow the
// contents.
std::uint64_t mix(std::uint64_t h, std::uint64_t x) {
  return h ^ (x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

}  // namespace

TEST(EnvFeatureHash, OneEntryHashesToItself) {
  EXPECT_EQ(EnvFeature::Hash{}(EnvFeature{12345}), 12345u);
  // Converted to unsigned, -1 becomes the largest value.
  EXPECT_EQ(EnvFeature::Hash{}(EnvFeature{-1}), std::numeric_limits<std::size_t>::max());
}

TEST(EnvFeatureHash, MixesFurtherEntriesInOrder) {
  const std::uint64_t expected = mix(mix(7, 11), static_cast<std::uint64_t>(-3));
  EXPECT_EQ(EnvFeature::Hash{}(EnvFeature{7, 11, -3}), expected);
  EXPECT_NE(EnvFeature::Hash{}(EnvFeature{1, 2}), EnvFeature::Hash{}(EnvFeature{2, 1}));
}

TEST(EnvFeature, EqualityByContentsAndText) {
  EXPECT_EQ((EnvFeature{1, 2}), (EnvFeature{1, 2}));
  // A trailing zero still counts, so length matters.
  EXPECT_FALSE((EnvFeature{1, 2}) == (EnvFeature{1, 2, 0}));
  EXPECT_EQ((EnvFeature{12, 0}).to_string(), "[12 0 ]");
  EXPECT_EQ(EnvFeature{}.to_string(), "[]");
}
