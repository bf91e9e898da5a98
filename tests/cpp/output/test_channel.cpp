// The plan of an output channel and the spans of its markers.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

// Fixes how marker_spans turns time intervals into ranges of sample indices, and which channel
// plans check_plan refuses.
TEST(Marker, SpansTakeEdgesWithinRounding) {
  // 0.3 * 3 = 0.8999999999999999 lies on the start 0.9; 0.3 * 7 = 2.1 on the end 2.1.
  const auto spans = marker_spans({{0.9, 2.1}, {1.5, 3.0}, {5.0, 5.0}, {-0.6, -0.3}}, 0.0, 0.3);
  // Each range stops before its end. The first two intervals overlap and join into 3 to 10, as 3.0
  // / 0.3 = 10; the empty one at 5.0 gives nothing; the last one given comes out first.
  ASSERT_EQ(spans.size(), 2U);
  EXPECT_EQ(spans[0].first, -2);
  EXPECT_EQ(spans[0].end, -1);
  EXPECT_EQ(spans[1].first, 3);
  EXPECT_EQ(spans[1].end, 10);
  EXPECT_THROW(marker_spans({{0.0, std::nan("")}}, 0.0, 1.0), std::invalid_argument);
  EXPECT_THROW(marker_spans({{0.0, 1e300}}, 0.0, 1.0), std::invalid_argument);
}

TEST(Channel, RefusesAPlanWithoutCodes) {
  const auto refused = [](auto change) {
    ChannelPlan p;
    change(p);
    EXPECT_THROW(check_plan(p), std::invalid_argument);
  };
  refused([](ChannelPlan& p) { p.full_scale = 0.0; });
  // Positive but subnormal, so comparing with zero alone would not refuse it.
  refused([](ChannelPlan& p) { p.full_scale = 1e-320; });
  refused([](ChannelPlan& p) { p.bits = 17; });
  refused([](ChannelPlan& p) { p.offset = std::nan(""); });
  refused([](ChannelPlan& p) {
    p.bits = 14;
    p.markers.push_back({13, {}});
  });
}

}  // namespace
}  // namespace ondulix
