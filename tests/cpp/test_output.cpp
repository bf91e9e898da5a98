// The recurrences of output channels: their normalisation and refusals, the
// values of the textbook recurrence, and the same bits however the samples
// are cut into calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

// A sine plus a two-level wave that repeats every 97 samples, so the filters see both smooth
// stretches and jumps. At i = 40 the level drops from 0.5 to -0.25.
std::vector<double> input(std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = std::sin(0.05 * static_cast<double>(i)) + (i % 97 < 40 ? 0.5 : -0.25);
  return x;
}

// y[n] = (sum b[k] x[n-k] - sum_{k>0} a[k] y[n-k]) / a[0], term by term.
std::vector<double> direct(const std::vector<double>& b, const std::vector<double>& a,
                           const std::vector<double>& x) {
  std::vector<double> y(x.size());
  for (std::size_t n = 0; n < x.size(); ++n) {
    double acc = 0.0;
    // Terms from before the first sample are dropped, which is the same as starting from a zero
    // past.
    for (std::size_t k = 0; k < b.size() && k <= n; ++k) acc += b[k] * x[n - k];
    for (std::size_t k = 1; k < a.size() && k <= n; ++k) acc -= a[k] * y[n - k];
    y[n] = acc / a[0];
  }
  return y;
}

struct Case {
  std::vector<double> b;
  std::vector<double> a;
};

// One case without feedback, one with a[0] other than 1, and one with more b than a coefficients.
const std::vector<Case> kCases = {
    {{0.5, 0.3, 0.2}, {1.0}},
    {{1.0, -0.9}, {1.1, -0.95}},
    {{2.0, -0.5, 0.25, 0.1}, {2.0, -1.2, 0.4}},
};

TEST(Recurrence, ComputesTheDirectRecurrence) {
  const auto x = input(3000);
  for (const Case& c : kCases) {
    Cascade cascade({make_recurrence(c.b, c.a)});
    auto y = x;
    cascade.run(y.data(), y.size());
    const auto expected = direct(c.b, c.a, x);
    // A tolerance, since make_recurrence divides the coefficients by a[0] beforehand while direct
    // divides each sum, and the two round differently.
    for (std::size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], expected[n], 1e-12) << n;
  }
}

TEST(Recurrence, SameBitsWhereverTheSamplesAreCut) {
  const auto x = input(5000);
  std::vector<Recurrence> stages;
  for (const Case& c : kCases) stages.push_back(make_recurrence(c.b, c.a));
  Cascade whole(stages);
  auto expected = x;
  whole.run(expected.data(), expected.size());
  for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{777}}) {
    // run carries its state from call to call, so every cut size needs a cascade that has seen no
    // samples. With cuts of 777 the last piece holds 5000 - 6 * 777 = 338.
    Cascade pieces(stages);
    auto y = x;
    for (std::size_t from = 0; from < y.size(); from += cut)
      pieces.run(y.data() + from, std::min(cut, y.size() - from));
    EXPECT_EQ(std::memcmp(y.data(), expected.data(), y.size() * sizeof(double)), 0) << cut;
  }
}

TEST(Recurrence, RefusesWhatHasNoRecurrence) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(make_recurrence({}, {1.0}), std::invalid_argument);
  EXPECT_THROW(make_recurrence({1.0}, {0.0, 1.0}), std::invalid_argument);
  EXPECT_THROW(make_recurrence({inf}, {1.0}), std::invalid_argument);
  // Both values are finite, but their quotient overflows to infinity.
  EXPECT_THROW(make_recurrence({1e300}, {1e-300}), std::invalid_argument);
  const Recurrence r = make_recurrence({2.0}, {4.0, 1.0, 2.0});
  // Everything is divided by a[0] = 4, and b is padded with zeros to the length of a. These
  // quotients are exact in binary, so == is fitting.
  EXPECT_EQ(r.b, (std::vector<double>{0.5, 0.0, 0.0}));
  EXPECT_EQ(r.a, (std::vector<double>{1.0, 0.25, 0.5}));
}

TEST(Channel, RefusesAPlanWithoutCodes) {
  const auto refused = [](auto change) {
    ChannelPlan p;
    change(p);
    EXPECT_THROW(check_plan(p), std::invalid_argument);
  };
  refused([](ChannelPlan& p) { p.full_scale = 0.0; });
  // Positive but subnormal: its reciprocal overflows a double.
  refused([](ChannelPlan& p) { p.full_scale = 1e-320; });
  refused([](ChannelPlan& p) { p.bits = 17; });
  refused([](ChannelPlan& p) { p.offset = std::nan(""); });
  refused([](ChannelPlan& p) { p.markers.push_back({15, nullptr}); });
  refused([](ChannelPlan& p) {
    p.bits = 14;
    // The envelope is present here, so the refusal rests on 13 being below the 14 bits.
    p.markers.push_back({13, std::make_shared<Rect>(0.0, 1.0, 1.0f)});
  });
}

}  // namespace
}  // namespace ondulix
