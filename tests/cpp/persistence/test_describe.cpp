// The texts of a tree: the line of a tree, its bounds, the displays.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "envelopes/envelopes.h"
#include "envelopes/persistence/describe.h"

using namespace ondulix;

namespace {

// Builds small trees by hand and compares the texts made from them. describe nests each node's
// class and parameters, with an optional limit on children and depth; display puts a summary line
// above such a text. This helper fixes width and amplitude, so only t0 tells its pulses apart.
EnvPtr gaussian(double t0) { return std::make_shared<Gaussian>(t0, 1.0, 0.5f); }

}  // namespace

TEST(Describe, EveryNodeWritesItsClassAndParameters) {
  const auto data = std::make_shared<Wave<float>>(Wave<float>{1.0f, -2.0f, 0.5f});
  const EnvPtr sum = std::make_shared<EnvSum>(std::vector<EnvPtr>{
      std::make_shared<EnvShift>(gaussian(0.0), 0.25),
      std::make_shared<EnvProd<cfloat>>(gaussian(1.0), cfloat(0.0f, 1.0f)),
      std::make_shared<EnvProd<float>>(std::make_shared<Custom>(0.0, 0.5, data), 2.0f)});
  EXPECT_EQ(describe(*sum, std::nullopt),
            "EnvSum(EnvShift(env=Gaussian(t0=0.0, w=1.0, amp=0.5), dt=0.25), "
            "COMPLEXEnvProd(env=Gaussian(t0=1.0, w=1.0, amp=0.5), amp=1j), "
            "RealEnvProd(env=Custom(t_start=0.0, dt=0.5, data=float32[3]), amp=2.0))");
}

TEST(Describe, ALimitKeepsTheFirstAndLastChildrenAndCutsDeepNodes) {
  std::vector<EnvPtr> children;
  for (int i = 0; i < 5; ++i) children.push_back(gaussian(i));
  const EnvSum sum(children);
  // A limit of 2 keeps one child at each end, which leaves 5 - 2 = 3 to be counted in the middle.
  EXPECT_EQ(describe(sum, 2),
            "EnvSum(Gaussian(t0=0.0, w=1.0, amp=0.5), ... 3 more ..., "
            "Gaussian(t0=4.0, w=1.0, amp=0.5))");
  const EnvShift shift(std::make_shared<EnvShift>(gaussian(0.0), 1.0), 2.0);
  // The same limit bounds depth: at 1 the root is written out and the shift below it is cut.
  EXPECT_EQ(describe(shift, 1), "EnvShift(env=EnvShift(...), dt=2.0)");
  EXPECT_THROW(describe(sum, 0), std::invalid_argument);
}

TEST(Display, CountsPulsesAtEachUse) {
  const EnvPtr shared = std::make_shared<EnvShift>(gaussian(0.0), 1.0);
  const EnvSum sum(std::vector<EnvPtr>{shared, shared});
  const std::string text = display(sum);
  EXPECT_EQ(text.substr(0, text.find(" span")), "EnvSum, 2 pulses,");
  EXPECT_EQ(text.substr(text.find('\n') + 1), describe(sum, 6));
  // An empty sum throws when asked for its start or end, so the summary has to put the missing
  // span into words.
  EXPECT_EQ(display(EnvSum()), "EnvSum, 0 pulses, no span, real\nEnvSum()");
}

TEST(Display, HtmlEscapesItsText) { EXPECT_EQ(html("a<b> & c"), "<pre>a&lt;b&gt; &amp; c</pre>"); }
