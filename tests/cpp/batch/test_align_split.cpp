// The node classes align and split build.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

// Checks which nodes align and split put together, by casting the children to their concrete
// classes and comparing pointers. For align, each child is a product holding the amplitude, above
// a shift that holds the shared pulse. For split, each block is one entry of the result.
TEST(Align, BuildsProductsAboveSharedShifts) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const auto out =
      align<cfloat>((*g) * 2.0f, {1.0, 2.0}, {cfloat(0.5f, 1.0f), cfloat(-1.0f, 0.0f)});
  const auto& children = static_cast<const EnvSum&>(*out).envs();
  ASSERT_EQ(children.size(), 2u);
  const auto* p = dynamic_cast<const EnvProd<cfloat>*>(children[0].get());
  ASSERT_NE(p, nullptr);
  // The input's factor 2 is folded into the amplitude, 2 * (0.5+1j) = 1+2j, so the shift below
  // holds g itself and no second product.
  EXPECT_EQ(p->amp, cfloat(1.0f, 2.0f));
  const auto* s = dynamic_cast<const EnvShift*>(p->env().get());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->env(), g);
  EXPECT_EQ(s->dt, 1.0);

  const auto real = align<float>(g, {3.0}, {0.5f});
  EXPECT_NE(dynamic_cast<const EnvProd<float>*>(static_cast<const EnvSum&>(*real).envs()[0].get()),
            nullptr);
  EXPECT_THROW(align(nullptr, {1.0}), std::invalid_argument);
  EXPECT_THROW(align<float>(nullptr, {1.0}, {1.0f}), std::invalid_argument);
}

TEST(Split, OneBlockIsTheEnvelopeAndNullIsRefused) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const auto out = split(g, {-1.0}, {1.0});
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0], g);
  EXPECT_THROW(split(nullptr, {0.0}, {1.0}), std::invalid_argument);
}

TEST(Split, ComplexLiftIsAUnitComplexProduct) {
  const EnvPtr r = std::make_shared<Rect>(12.0, 1.0, 0.5f);
  const EnvPtr c = (*std::make_shared<Rect>(2.0, 1.0, 1.0f)) * cfloat(0.0f, 1.0f);
  // The pulses lie near 2 and 12, so the second block holds only r, a real pulse taken from a
  // complex sum.
  const auto out = split((*c) + r, {0.0, 10.0}, {10.0, 20.0});
  const auto& lifted = static_cast<const EnvSum&>(*(*out)[1]).envs();
  ASSERT_EQ(lifted.size(), 1u);
  const auto* p = dynamic_cast<const EnvProd<cfloat>*>(lifted[0].get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->amp, cfloat(1.0f, 0.0f));
  EXPECT_EQ(p->env(), r);
}

}  // namespace
}  // namespace ondulix
