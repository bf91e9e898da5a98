// A sum without children.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

// Pins down a sum with no children: its text, copy and scaled form still work, while asking for
// its span or its samples throws std::runtime_error, until a child is appended in place.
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
  // The += above changed this same object, so the start that threw before is now g's.
  EXPECT_EQ(empty->start(), g->start());
}

}  // namespace
}  // namespace ondulix
