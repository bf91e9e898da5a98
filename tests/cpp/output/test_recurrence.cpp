// The recurrences of output channels: their normalisation and refusals, the
// values of the textbook recurrence, and the same bits however the samples
// are cut into calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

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

// A convolution, a first-order and a second-order recurrence, and one of an
// order beyond those run by blocks (stable: its feedback sums to below 1).
std::vector<double> long_feedback() {
  std::vector<double> a(19, 0.0);
  a[0] = 1.0;
  a[1] = -0.3;
  a[18] = 0.05;
  return a;
}

const std::vector<Case> kCases = {
    {{0.5, 0.3, 0.2}, {1.0}},
    {{1.0, -0.9}, {1.1, -0.95}},
    {{2.0, -0.5, 0.25, 0.1}, {2.0, -1.2, 0.4}},
    {{1.0, 0.5, 0.25}, long_feedback()},
};

TEST(Recurrence, ComputesTheDirectRecurrence) {
  const auto x = input(3000);
  for (const Case& c : kCases) {
    Cascade cascade({make_recurrence(c.b, c.a)});
    auto y = x;
    cascade.run(y.data(), y.size(), -1000, 4);
    const auto expected = direct(c.b, c.a, x);
    for (std::size_t n = 0; n < x.size(); ++n) ASSERT_NEAR(y[n], expected[n], 1e-12) << n;
  }
}

TEST(Recurrence, SameBitsWhereverTheSamplesAreCut) {
  // Past several blocks, from a grid point inside one: a whole run takes
  // whole blocks several at a time, cuts of a block take none whole.
  const auto x = input(9 * kRecurrenceBlock + 900);
  const std::int64_t first = -static_cast<std::int64_t>(kRecurrenceBlock) - 123;
  std::vector<Recurrence> stages;
  for (const Case& c : kCases) stages.push_back(make_recurrence(c.b, c.a));
  Cascade whole(stages);
  auto expected = x;
  whole.run(expected.data(), expected.size(), first, 1);
  for (const std::size_t cut : {std::size_t{1}, std::size_t{777}, kRecurrenceBlock, x.size()}) {
    for (const int threads : {1, 4}) {
      Cascade pieces(stages);
      auto y = x;
      for (std::size_t from = 0; from < y.size(); from += cut) {
        pieces.run(y.data() + from, std::min(cut, y.size() - from),
                   first + static_cast<std::int64_t>(from), threads);
      }
      EXPECT_EQ(std::memcmp(y.data(), expected.data(), y.size() * sizeof(double)), 0)
          << cut << " " << threads;
    }
  }
  Cascade gapped(stages);
  auto y = x;
  gapped.run(y.data(), 10, 0, 1);
  EXPECT_THROW(gapped.run(y.data(), 10, 11, 1), std::logic_error);
}

TEST(Recurrence, RefusesWhatHasNoRecurrence) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(make_recurrence({}, {1.0}), std::invalid_argument);
  EXPECT_THROW(make_recurrence({1.0}, {0.0, 1.0}), std::invalid_argument);
  EXPECT_THROW(make_recurrence({inf}, {1.0}), std::invalid_argument);
  EXPECT_THROW(make_recurrence({1e300}, {1e-300}), std::invalid_argument);
  const Recurrence r = make_recurrence({2.0}, {4.0, 1.0, 2.0});
  EXPECT_EQ(r.b, (std::vector<double>{0.5, 0.0, 0.0}));
  EXPECT_EQ(r.a, (std::vector<double>{1.0, 0.25, 0.5}));
}

}  // namespace
}  // namespace ondulix
