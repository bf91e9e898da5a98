// The Custom constructor's checks, and copies that share the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>

#include "envelopes/envelopes.h"

namespace {

using namespace ondulix;

WavePtr<float> floats(std::initializer_list<float> v) { return std::make_shared<Wave<float>>(v); }

TEST(CustomChecks, NullVectorIsRefusedFirst) {
  // A dt of 0 is refused too, so getting the null message for it proves that the data is checked
  // before dt.
  for (const double dt : {1.0, 0.0}) {
    try {
      Custom(0.0, dt, WavePtr<float>{});
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Custom envelope data must not be null.");
    }
    try {
      Custom(0.0, dt, WavePtr<cfloat>{});
      FAIL();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Custom envelope data must not be null.");
    }
  }
  // The hash function refuses null data by itself, without a Custom being built.
  EXPECT_THROW(compute_custom_hash(1.0, false, WavePtr<float>{}), std::runtime_error);
}

TEST(CustomChecks, NonFiniteDtIsRefused) {
  // NaN needs its own case because every ordered comparison with it is false, so a test for dt <=
  // 0 alone would let it through.
  for (const double dt : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()}) {
    try {
      Custom(0.0, dt, floats({1}));
      FAIL() << dt;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Custom envelope dt must be positive.");
    }
  }
}

TEST(CustomChecks, CopySharesTheSamples) {
  const auto data = floats({1, 2});
  const Custom c(0.0, 1.0, data);
  const auto copy = std::dynamic_pointer_cast<Custom>(c.copy());
  // Comparing addresses, not values, proves that the samples are shared; a deep copy would pass a
  // comparison of contents.
  EXPECT_EQ(copy->real_data.get(), data.get());
  EXPECT_EQ(copy->to_string(), c.to_string());
}

}  // namespace
