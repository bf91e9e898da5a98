// Values as Python's repr spells them (the expected spellings are Python's own).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "envelopes/core/repr.h"

using namespace ondulix;

namespace {

// Collects what append_value writes for one value, so that doubles, floats, a bool, an integer and
// complex numbers can be compared with fixed spellings.
template <class T>
std::string repr(T x) {
  std::string out;
  append_value(out, x);
  return out;
}

}  // namespace

TEST(Repr, DoublesAsPython) {
  const std::pair<double, const char*> cases[] = {
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {1e-5, "1e-05"},
      {123.0, "123.0"},
      {1.5e-4, "0.00015"},
      {1e15, "1000000000000000.0"},
      {-0.0, "-0.0"},
      {2.5e-300, "2.5e-300"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::infinity(), "-inf"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(repr(x), text) << text;
}

TEST(Repr, SinglePrecisionByItsOwnShortestDecimal) {
  // Widened to double first, 0.1f would print as 0.10000000149011612.
  EXPECT_EQ(repr(0.1f), "0.1");
  EXPECT_EQ(repr(true), "True");
  EXPECT_EQ(repr(std::int32_t{-3}), "-3");
}

TEST(Repr, ComplexAsPython) {
  EXPECT_EQ(repr(cfloat(0.5f, -0.25f)), "(0.5-0.25j)");
  // A real part of +0 is left out together with the brackets, while -0 below keeps both.
  EXPECT_EQ(repr(cfloat(0.0f, 2.0f)), "2j");
  EXPECT_EQ(repr(cfloat(1.0f, 0.0f)), "(1+0j)");
  EXPECT_EQ(repr(cfloat(-0.0f, 1.0f)), "(-0+1j)");
}
