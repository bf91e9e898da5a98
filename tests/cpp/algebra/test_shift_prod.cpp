// Products and shifts: how a product samples by the kind of its factor and
// child, and the size of the nodes.
#include <gtest/gtest.h>

#include <complex>
#include <memory>
#include <stdexcept>
#include <variant>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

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

// The nodes an aligned sum holds by the million: the base's tag and depth
// leave room for a real product's factor in the same word.
TEST(NodeLayout, AlignedSumNodesStaySmall) {
  EXPECT_LE(sizeof(EnvShift), 56u);
  EXPECT_LE(sizeof(EnvProd<float>), 48u);
  EXPECT_LE(sizeof(EnvProd<cfloat>), 56u);
}

}  // namespace
}  // namespace ondulix
