// How parallel loops split their work and run their items.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "envelopes/core/threads.h"

using namespace ondulix;

// The planner's pieces tile the work in order, none below the least worth a
// piece once there are two, a few a thread, on no more threads than asked
// for, than the process may run on, or than have a few least pieces each.
TEST(SplitWork, PiecesTileTheWorkOnABoundedTeam) {
  struct Case {
    std::size_t units, min_piece;
    int threads;
  };
  const std::size_t big = std::size_t{1} << 62;
  for (const Case c :
       {Case{0, 1, 4}, Case{1, 1, 4}, Case{8191, 4096, 8}, Case{8192, 4096, 8},
        Case{100000, 4096, 2}, Case{65536, 4096, 15}, Case{20480, 4096, 15}, Case{3, 1, 16},
        Case{1000, 0, 3}, Case{big + 12345, 7, 1024}, Case{5000, 1, 1}}) {
    const WorkSplit s = split_work(c.units, c.min_piece, c.threads);
    const std::size_t least = std::max<std::size_t>(c.min_piece, 1);
    const auto cap = static_cast<std::size_t>(std::min(c.threads, available_cores()));
    ASSERT_GE(s.pieces, 1u) << c.units;
    EXPECT_EQ(s.units, c.units);
    EXPECT_GE(s.team, 1);
    EXPECT_LE(static_cast<std::size_t>(s.team), std::min(cap, s.pieces));
    // Fine units take a thread for kPiecesPerThread of the least pieces.
    const std::size_t most = c.units / least;
    const std::size_t worth =
        c.min_piece > 1 ? (most + kPiecesPerThread - 1) / kPiecesPerThread : most;
    if (cap < 2 || most < 2 || worth < 2) {
      EXPECT_EQ(s.pieces, 1u);
      EXPECT_EQ(s.team, 1);
    } else {
      EXPECT_EQ(s.pieces, std::min(most, cap * kPiecesPerThread)) << c.units;
      EXPECT_EQ(static_cast<std::size_t>(s.team), std::min({cap, s.pieces, worth}));
    }
    EXPECT_EQ(s.begin(0), 0u);
    EXPECT_EQ(s.end(s.pieces - 1), c.units);
    for (std::size_t k = 0; k < s.pieces; ++k) {
      // floor(units * k / pieces), in 128 bits.
      const auto exact =
          static_cast<std::size_t>(static_cast<unsigned __int128>(c.units) * k / s.pieces);
      ASSERT_EQ(s.begin(k), exact) << c.units << " " << k;
      if (s.pieces > 1) {
        ASSERT_GE(s.end(k) - s.begin(k), least);
      }
    }
  }
}

// Every item runs once whatever the team, a loop inside a loop runs on its
// thread alone, and of several failing items the lowest one's error comes
// out once all have run.
TEST(ParallelForEach, EachItemOnceAndTheLowestErrorAfterAll) {
  for (const std::size_t count : {1, 2, 7, 64, 1000}) {
    for (const int threads : {1, 2, 3, 16}) {
      std::vector<std::atomic<int>> seen(count);
      std::atomic<int> nested_teams{0};
      parallel_for_each(count, threads, [&](std::size_t i) {
        seen[i].fetch_add(1);
        if (split_work(1000, 1, threads).team != 1) nested_teams.fetch_add(1);
      });
      for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i].load(), 1) << count << " " << i;
      // A loop of one item, or on one thread, runs on the caller as it is.
      if (count > 1 && std::min(threads, available_cores()) > 1) {
        EXPECT_EQ(nested_teams.load(), 0);
      }
    }
  }
  if (available_cores() < 2) GTEST_SKIP() << "one core: the first error ends the loop";
  std::vector<std::atomic<int>> ran(200);
  try {
    parallel_for_each(ran.size(), 4, [&](std::size_t i) {
      ran[i].fetch_add(1);
      if (i % 50 == 17) throw std::runtime_error("item " + std::to_string(i));
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "item 17");
  }
  for (const auto& r : ran) EXPECT_EQ(r.load(), 1);
}
