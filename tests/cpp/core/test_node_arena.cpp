// Nodes placed together by NodeArena: each lives until its last reference
// goes, wherever that is released, whatever became of the arena.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "envelopes/envelopes.h"

using namespace ondulix;

namespace {

// Counts its destructions; the payload shows that nodes do not overlap.
struct Tracked {
  Tracked(std::atomic<int>& gone, int value) : gone_(gone), value(value) {}
  ~Tracked() { gone_.fetch_add(1); }
  std::atomic<int>& gone_;
  const int value;
  char padding[40] = {};
};

std::vector<std::shared_ptr<Tracked>> make_many(std::size_t expected_bytes, int count,
                                                std::atomic<int>& gone) {
  NodeArena arena(expected_bytes);
  std::vector<std::shared_ptr<Tracked>> nodes;
  for (int i = 0; i < count; ++i) nodes.push_back(arena.make<Tracked>(gone, i));
  return nodes;
}

}  // namespace

class NodeArenaSizes : public ::testing::TestWithParam<std::size_t> {};

// Expected sizes below, about right and far above what the nodes take, so
// that one block, many blocks and huge-page blocks all serve.
TEST_P(NodeArenaSizes, NodesOutliveTheArenaAndAreDestroyedOnce) {
  std::atomic<int> gone{0};
  const int count = 50000;
  auto nodes = make_many(GetParam(), count, gone);
  EXPECT_EQ(gone.load(), 0);
  for (int i = 0; i < count; ++i) ASSERT_EQ(nodes[i]->value, i);
  nodes.resize(count / 2);  // released in the middle of blocks
  EXPECT_EQ(gone.load(), count - count / 2);
  for (int i = 0; i < count / 2; ++i) ASSERT_EQ(nodes[i]->value, i);
  nodes.clear();
  EXPECT_EQ(gone.load(), count);
}

INSTANTIATE_TEST_SUITE_P(Expected, NodeArenaSizes,
                         ::testing::Values(0, 50000 * NodeArena::footprint<Tracked>(),
                                           std::size_t{1} << 30));

TEST(NodeArena, NodesReleasedOnOtherThreads) {
  std::atomic<int> gone{0};
  const int count = 40000;
  auto nodes = make_many(std::size_t{4} << 20, count, gone);
  std::vector<std::thread> threads;
  const int parts = 4;
  for (int p = 0; p < parts; ++p) {
    std::vector<std::shared_ptr<Tracked>> part;
    for (int i = p; i < count; i += parts) part.push_back(std::move(nodes[i]));
    threads.emplace_back([part = std::move(part)]() mutable { part.clear(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(gone.load(), count);
}

TEST(NodeArena, EnvelopeNodesKnowThemselves) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 2.0, 1.0f);
  EnvPtr shift;
  {
    NodeArena arena(1000);
    shift = arena.make<EnvShift>(g, 1.5);
  }
  EXPECT_EQ(shift->self(), shift);
  EXPECT_EQ(shift->start(), g->start() + 1.5);
  const EnvPtr prod = (*shift) * 2.0f;
  EXPECT_EQ(static_cast<const EnvProd<float>&>(*prod).env(), shift);
}
