// Threads over one cache, long sums added on several threads, appends racing
// decodes, and the thread count changed meanwhile: built with ThreadSanitizer,
// where any report fails the run, and checked against one-thread decodes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "envelopes/batch/staged_write.h"
#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

// Sums of jittered pulses of several kinds: many distinct blocks, many repeats.
EnvPtr random_train(unsigned seed, std::size_t count) {
  // The seed fixes the train within a run: a second call with the same seed and count gives the
  // same times and amplitudes.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> jitter(0.0, 3e-4);
  std::uniform_real_distribution<float> amp(-1.0f, 1.0f);
  const EnvPtr shapes[] = {
      std::make_shared<Gaussian>(0.0, 0.004, 1.0f),
      std::make_shared<Flattop>(0.0, 0.01, 0.002, 0.003, 0.7f),
      mix(std::make_shared<GaussianDRAG>(0.0, 0.004, 1.0f, 0.3, 5.0, 0.1), 12.0, 0.4, true),
  };
  std::vector<double> times(count);
  std::vector<cfloat> amps(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Steps of 0.02 with at most 3e-4 of jitter keep the times strictly rising: neighbours lie
    // between 0.0197 and 0.0203 apart.
    times[i] = 0.02 * static_cast<double>(i) + jitter(rng);
    amps[i] = cfloat(amp(rng), amp(rng));
  }
  // Two neighbouring shapes share the same times; seed 7 takes shapes[1] with random complex
  // amplitudes, then adds shapes[2] without them.
  EnvPtr train = align(shapes[seed % 3], times, amps);
  return *train + align(shapes[(seed + 1) % 3], times);
}

// Compares bits, not values, so 0.0 and -0.0 count as different. The sizes are compared before
// memcmp, which would otherwise read past the shorter buffer.
bool same_samples(const DecodedWave& a, const DecodedWave& b) {
  if (a.start_time != b.start_time || a.is_complex != b.is_complex) return false;
  return std::visit(
      [&](const auto& wa) {
        const auto& wb = std::get<std::decay_t<decltype(wa)>>(b.wave);
        return wa->size() == wb->size() &&
               std::memcmp(wa->data(), wb->data(), wa->size() * sizeof((*wa)[0])) == 0;
      },
      a.wave);
}

class Concurrency : public ::testing::Test {
 protected:
  // The thread count outlives a test, so it is saved here and put back in TearDown, also when an
  // expectation has failed.
  void SetUp() override { saved_ = num_threads(); }
  void TearDown() override { set_num_threads(saved_); }

 private:
  int saved_ = 1;
};

// Gives the reference results, with a new cache for each envelope so that none depends on an
// earlier decode. The thread count is still 1 on return; a test that wants more must set it
// afterwards.
std::vector<DecodedWave> serial_decodes(const std::vector<EnvPtr>& envs) {
  set_num_threads(1);
  std::vector<DecodedWave> out;
  for (const auto& e : envs) {
    WaveCache wc(1e-4);
    out.push_back(decode_envelope(e, wc));
  }
  return out;
}

TEST_F(Concurrency, ThreadsSharingOneCacheDecodeAsOneThread) {
  std::vector<EnvPtr> envs;
  for (unsigned s = 0; s < 6; ++s) envs.push_back(random_train(s, 60));
  const auto expected = serial_decodes(envs);
  for (const auto bound : {std::optional<std::size_t>{}, std::optional<std::size_t>{4096}}) {
    set_num_threads(2);
    WaveCache shared(1e-4, bound);
    std::vector<std::vector<DecodedWave>> got(6);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 6; ++t) {
      // t is captured by value because the loop goes on changing it. Each thread appends only to
      // its own got[t], and the outer vector is never resized while they run.
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < envs.size(); ++k) {
          // Each thread starts at another envelope: thread 2 decodes 2, 3, 4, 5, 0, 1. The
          // comparison below undoes this with the same (t + k) % size.
          const std::size_t j = (t + k) % envs.size();
          got[t].push_back(decode_envelope(envs[j], shared));
        }
      });
    }
    for (auto& th : threads) th.join();
    for (std::size_t t = 0; t < 6; ++t) {
      for (std::size_t k = 0; k < envs.size(); ++k) {
        EXPECT_TRUE(same_samples(got[t][k], expected[(t + k) % envs.size()])) << t << " " << k;
      }
    }
    if (bound) EXPECT_LE(shared.nbytes(), *bound);
  }
}

TEST_F(Concurrency, LongSumOnSeveralThreadsIsBitForBitTheSerialOne) {
  // Past the thresholds: the children are sampled in groups and the buffer
  // added in ranges.
  const EnvPtr train = random_train(7, 2400);
  const auto expected = serial_decodes({train});
  for (const int n : {2, 3, 4}) {
    set_num_threads(n);
    WaveCache wc(1e-4);
    EXPECT_TRUE(same_samples(decode_envelope(train, wc), expected[0])) << n;
    EXPECT_TRUE(same_samples(decode_envelope(train, wc, 1.0, 30.0),
                             [&] {
                               // The two arguments may be evaluated in either order, so this
                               // lambda must put n back before it returns; otherwise the decode
                               // beside it could run on one thread.
                               set_num_threads(1);
                               WaveCache one(1e-4);
                               auto w = decode_envelope(train, one, 1.0, 30.0);
                               set_num_threads(n);
                               return w;
                             }()))
        << n;
  }
}

TEST_F(Concurrency, WindowsOfLongLeavesOnSharedCachesAreTheSerialSlices) {
  // Long enough to be looked up in pieces: whole blocks, pieces and carriers
  // made in ranges on the team while other threads take windows of them.
  const EnvPtr flattop = std::make_shared<Flattop>(0.0, 40.0, 0.5, 0.5, 0.7f);
  const EnvPtr gauss = std::make_shared<Gaussian>(0.0, 8.0, 1.0f);
  const std::vector<EnvPtr> envs = {flattop, mix(flattop, 0.3, 0.1, false),
                                    *gauss * cfloat(0.5f, -0.25f),
                                    *random_train(3, 40) + mix(gauss, 0.2, 0.0, true)};
  const auto expected = serial_decodes(envs);
  const double windows[][2] = {{-1.0, 3.0}, {10.0, 10.0}, {12.5, 19.0}, {5.0, 45.0}};
  for (const auto bound : {std::optional<std::size_t>{}, std::optional<std::size_t>{1 << 20}}) {
    set_num_threads(3);
    WaveCache shared(1e-4, bound);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (std::size_t t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < envs.size(); ++k) {
          const std::size_t j = (t + k) % envs.size();
          const DecodedWave& whole = expected[j];
          for (const auto& w : windows) {
            const PreparedDecode p = prepare_decode(envs[j], shared, w[0], w[1], Outside::zeros);
            std::visit(
                [&](const auto& all) {
                  using T = std::decay_t<decltype((*all)[0])>;
                  std::vector<T> got(p.length);
                  p.write(got.data());
                  const auto at = static_cast<std::int64_t>(
                      std::llround((p.start_time - whole.start_time) / 1e-4));
                  for (std::size_t i = 0; i < got.size(); ++i) {
                    const std::int64_t k0 = at + static_cast<std::int64_t>(i);
                    const T want = k0 >= 0 && k0 < static_cast<std::int64_t>(all->size())
                                       ? (*all)[static_cast<std::size_t>(k0)]
                                       : T(0.0f);
                    if (std::memcmp(&want, &got[i], sizeof want) != 0) {
                      ++wrong;
                      break;
                    }
                  }
                },
                whole.wave);
          }
        }
      });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    if (bound) EXPECT_LE(shared.nbytes(), *bound);
  }
}

TEST_F(Concurrency, AppendsRacingDecodesSeeWholeAppends) {
  auto g = std::make_shared<Gaussian>(0.0, 0.004, 1.0f);
  std::vector<double> first(200);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = 0.02 * static_cast<double>(i);
  const EnvPtr sum = align(g, first);
  // Read from the sum before any reader starts, as the base for both the multiple-of-ten check and
  // the final count.
  const std::size_t initial = static_cast<const EnvSum&>(*sum).envs().size();
  set_num_threads(2);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  std::atomic<int> started{0};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      WaveCache wc(1e-4);
      for (bool first = true; !stop.load(); first = false) {
        // A pass is counted when the next one begins, so the appends wait until whole decodes of
        // the initial sum are done. This first is the loop's flag and hides the vector of times.
        if (!first && started.load() < 3) ++started;
        const auto children = static_cast<const EnvSum&>(*sum).envs();
        // Whole appends of ten children at a time.
        if ((children.size() - initial) % 10 != 0) ++bad;
        decode_envelope(sum, wc);
        (void)sum->to_string();
      }
    });
  }
  while (started.load() < 3) std::this_thread::yield();
  for (int k = 0; k < 40; ++k) {
    std::vector<double> more(10);
    // Continues in steps of 0.02 past the initial times, which end at 3.98: k = 0 covers 5.0 to
    // 5.18, and k = 39 ends at 12.98.
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = 5.0 + 0.02 * (k * 10.0 + i);
    *sum += align(g, more);
  }
  // Must come before the joins, since the readers loop until they see it.
  stop.store(true);
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(static_cast<const EnvSum&>(*sum).envs().size(), initial + 400);
}

// Runs are shared by the sums they are appended to; their nodes are made on
// first demand by whichever thread asks first, while others write the bytes
// of the same runs and the owner appends more.
TEST_F(Concurrency, RunsMadeIntoNodesAndWrittenWhileAppended) {
  auto g = std::make_shared<Gaussian>(0.0, 0.004, 1.0f);
  std::vector<double> first(300);
  std::vector<float> amps(300);
  for (std::size_t i = 0; i < first.size(); ++i) {
    first[i] = 0.02 * static_cast<double>(i);
    amps[i] = 1.0f + 0.001f * static_cast<float>(i);
  }
  const EnvPtr sum = align(g, first, amps);
  const auto& s = static_cast<const EnvSum&>(*sum);
  const std::size_t initial = s.size();
  const std::size_t record_bytes = serialization(sum)->size() - 8;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (bool once = true; !stop.load(); once = false) {
        if (!once && started.load() < 4) ++started;
        if (r % 2 == 0) {
          // Each appended pulse adds a 9-byte shift and two references to the bytes.
          const std::size_t grown = serialization(sum)->size() - 8 - record_bytes;
          if (grown % (10 * 17) != 0) ++bad;
        } else {
          const auto children = s.envs();
          if ((children.size() - initial) % 10 != 0) ++bad;
          if (children[0] != s.envs()[0]) ++bad;
        }
      }
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  for (int k = 0; k < 40; ++k) {
    std::vector<double> more(10);
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = 8.0 + 0.02 * (k * 10.0 + i);
    *sum += align(g, more);
  }
  stop.store(true);
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(s.size(), initial + 400);
  EXPECT_EQ(serialization(sum)->size(), 8 + record_bytes + 400 * 17);
}

TEST_F(Concurrency, SerializationsRacingAppendsReadBack) {
  // Appends of one child at a time make the list grow again and again while
  // readers walk it; each serialization must name exactly the children its
  // walk saw.
  auto g = std::make_shared<Gaussian>(0.0, 0.004, 1.0f);
  const EnvPtr sum = align(g, std::vector<double>{0.0, 0.02});
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto bytes = serialization(sum);
        const EnvPtr back = deserialization(*bytes);
        const auto n = static_cast<const EnvSum&>(*back).envs().size();
        if (*serialization(back) != *bytes) ++bad;
        if (n < 2) ++bad;
        (void)sum->copy();
      }
    });
  }
  for (int k = 0; k < 3000; ++k) *sum += *g >> (1.0 + 0.02 * k);
  stop.store(true);
  for (auto& th : readers) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(static_cast<const EnvSum&>(*sum).envs().size(), 3002u);
}

std::atomic<bool> g_cancel{false};

struct Cancelled final : std::exception {};

void cancel_when_asked() {
  if (g_cancel.load()) throw Cancelled();
}

TEST_F(Concurrency, ACancelledDecodeStopsOnEveryThread) {
  // Long enough that it cannot end before the check asks it to stop.
  auto g = std::make_shared<Gaussian>(0.0, 50.0, 1.0f);
  std::vector<double> times(20000);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = 1e-4 * static_cast<double>(i);
  const EnvPtr train = align(g, times);
  set_num_threads(4);
  set_cancel_check(&cancel_when_asked);
  std::thread asker([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    g_cancel.store(true);
  });
  WaveCache wc(1e-4);
  EXPECT_THROW(decode_envelope(train, wc), Cancelled);
  asker.join();
  set_cancel_check(nullptr);
  g_cancel.store(false);
  // The cache answers as before.
  const EnvPtr small = align(g, std::vector<double>{0.0, 1e-4});
  WaveCache fresh(1e-4);
  EXPECT_TRUE(same_samples(decode_envelope(small, wc), decode_envelope(small, fresh)));
}

TEST_F(Concurrency, EqualityWhileAppended) {
  // Comparing reads a sum's segments as a snapshot, as decoding does, while
  // another thread appends to it.
  auto g = std::make_shared<Gaussian>(0.0, 0.004, 1.0f);
  std::vector<double> first(300);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = 0.02 * static_cast<double>(i);
  const EnvPtr sum = align(g, first);
  const EnvPtr before = deserialization(*serialization(sum));
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      ++started;
      while (!stop.load()) static_cast<void>(same_tree(*sum, *before));
    });
  }
  while (started.load() < 4) std::this_thread::yield();
  for (int k = 0; k < 40; ++k) {
    std::vector<double> more(10);
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = 8.0 + 0.02 * (k * 10.0 + i);
    *sum += align(g, more);
  }
  stop.store(true);
  for (auto& th : readers) th.join();
  EXPECT_FALSE(same_tree(*sum, *before));
  EXPECT_TRUE(same_tree(*sum, *deserialization(*serialization(sum))));
}

TEST_F(Concurrency, ManyDecodesOnOneParallelLoopWithTheCountChanging) {
  std::vector<EnvPtr> envs;
  for (unsigned s = 0; s < 8; ++s) envs.push_back(random_train(s + 10, 40));
  const auto expected = serial_decodes(envs);
  set_num_threads(4);
  WaveCache shared(1e-4);
  std::vector<DecodedWave> got(envs.size());
  std::thread changer([] {
    for (int k = 0; k < 50; ++k) set_num_threads(1 + k % 4);
  });
  parallel_for_each(envs.size(), 4, [&](std::size_t i) {
    // Each index writes its own slot of a vector sized beforehand, so the results need no lock.
    got[i] = decode_envelope(envs[i], shared);
    WaveCache own(1e-4);
    const auto again = decode_envelope(envs[i], own);
    EXPECT_TRUE(same_samples(again, got[i]));
  });
  // Joined before the test ends, so that no late change can overwrite the count TearDown restores.
  changer.join();
  for (std::size_t i = 0; i < envs.size(); ++i) EXPECT_TRUE(same_samples(got[i], expected[i]));
}

TEST_F(Concurrency, TeamsOfChangingSizesOnThreadsThatComeAndGo) {
  // Callers that grow and shrink their teams at once, and callers that end
  // (handing their teams to the runtime's pool) while new ones start.
  std::atomic<int> wrong{0};
  const auto caller = [&](unsigned seed) {
    for (int k = 0; k < 40; ++k) {
      const std::size_t count = 2 + (seed * 7 + static_cast<unsigned>(k) * 5) % 9;
      // As many items as threads, and more: runs of consecutive ones that
      // the threads done first take from the others.
      for (const std::size_t items : {count, 5 * count}) {
        std::vector<std::atomic<int>> seen(items);
        parallel_for_each(items, 2 + (static_cast<int>(seed) + k) % 7,
                          [&](std::size_t i) { seen[i].fetch_add(1); });
        for (const auto& s : seen) wrong += s.load() != 1;
      }
    }
  };
  for (unsigned round = 0; round < 3; ++round) {
    std::vector<std::thread> callers;
    for (unsigned t = 0; t < 4; ++t) callers.emplace_back(caller, round * 4 + t);
    caller(round);
    for (auto& t : callers) t.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Concurrency, ShortLoopsOnThePoolFromSeveralCallers) {
  // Loops over the callers' own stack frames, gone as soon as each call
  // returns, while workers given a call that is over may still be waking;
  // some items sleep, so callers also wait for items in progress, some throw,
  // and some start loops of their own (run on their thread alone).
  std::atomic<int> wrong{0};
  const auto caller = [&](unsigned seed) {
    for (int k = 0; k < 300; ++k) {
      const std::size_t items = 1 + (seed * 13 + static_cast<unsigned>(k) * 7) % 40;
      std::array<int, 40> seen{};
      std::array<std::atomic<int>, 40> inner{};
      try {
        parallel_for_each(items, 2 + (static_cast<int>(seed) + k) % 5, [&](std::size_t i) {
          ++seen[i];
          if (k % 50 == 0 && i == items / 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          }
          if (k % 3 == 0) {
            parallel_for_each(3, 4, [&](std::size_t) { ++inner[i]; });
          }
          if (k % 7 == 0 && i % 5 == 4) throw std::runtime_error(std::to_string(i));
        });
        if (k % 7 == 0 && items > 4) ++wrong;
      } catch (const std::runtime_error& e) {
        wrong += std::string(e.what()) != "4";
      }
      for (std::size_t i = 0; i < items; ++i) {
        wrong += seen[i] != 1;
        wrong += inner[i].load() != (k % 3 == 0 ? 3 : 0);
      }
    }
  };
  std::vector<std::thread> callers;
  for (unsigned t = 1; t < 4; ++t) callers.emplace_back(caller, t);
  caller(0);
  for (auto& t : callers) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Concurrency, LongRunsWrittenAndTabledOnSeveralThreads) {
  // Past the thresholds: a run's records written in stretches, and the keys
  // of a table's many segments made in stretches; two callers at once.
  const std::size_t n = 3 * (std::size_t{1} << 16) + 5;
  std::vector<double> times(n);
  std::vector<float> amps(n);
  for (std::size_t i = 0; i < n; ++i) {
    times[i] = 0.002 * static_cast<double>(i);
    amps[i] = i % 3 == 0 ? 0.5f : -1.0f;
  }
  const EnvPtr train = align(std::make_shared<Gaussian>(0.0, 0.0001, 1.0f), times, amps);
  set_num_threads(1);
  const auto bytes = serialization(train);
  WaveCache one(1e-4);
  const WaveformSegments table = waveform_segments(train, one, 4, 4, 4);
  set_num_threads(4);
  const auto check = [&] {
    EXPECT_EQ(*serialization(train), *bytes);
    WaveCache wc(1e-4);
    const WaveformSegments again = waveform_segments(train, wc, 4, 4, 4);
    EXPECT_EQ(again.starts, table.starts);
    EXPECT_EQ(again.index, table.index);
    EXPECT_EQ(again.waveforms, table.waveforms);
  };
  std::thread other(check);
  check();
  other.join();
}

// Channels stepped through windows together: their decodes share one
// parallel loop, their corrections run on a thread each.
std::vector<std::vector<std::int16_t>> channel_words(const std::vector<EnvPtr>& envs, int threads) {
  set_num_threads(threads);
  WaveCache wc(1e-4);
  std::vector<ChannelRun> runs;
  for (const EnvPtr& env : envs) {
    ChannelPlan plan;
    plan.filters = {make_recurrence({1.0, -0.99}, {1.1, -0.98}),
                    make_recurrence({0.7, 0.3}, {1.0})};
    plan.complex = env->is_complex();
    plan.matrix = {1.0, 0.1, 0.0, 0.9};
    plan.full_scale = 4.0;
    plan.saturate = true;
    runs.emplace_back(plan);
  }
  constexpr std::size_t kWindow = 40000;
  std::vector<std::vector<std::int16_t>> words(envs.size());
  for (int w = 0; w < 3; ++w) {
    std::vector<OutputWindow> windows(envs.size());
    std::vector<std::vector<std::int16_t>> chunk(envs.size());
    for (std::size_t i = 0; i < envs.size(); ++i) {
      chunk[i].resize(kWindow * (envs[i]->is_complex() ? 2 : 1));
      windows[i] = {&runs[i], envs[i], chunk[i].data(), OutputKind::codes, {}};
    }
    const double start = static_cast<double>(w) * 4.0;
    output_step(windows, wc, start, start + 4.0, kWindow);
    for (std::size_t i = 0; i < envs.size(); ++i)
      words[i].insert(words[i].end(), chunk[i].begin(), chunk[i].end());
  }
  return words;
}

TEST_F(Concurrency, ChannelsSteppedInParallelAsOneThread) {
  std::vector<EnvPtr> envs;
  for (unsigned s = 0; s < 3; ++s) envs.push_back(random_train(s, 400));
  std::vector<double> times(300);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = 0.04 * static_cast<double>(i);
  envs.push_back(align(std::make_shared<Rect>(0.0, 0.01, 0.8f), times));
  const auto expected = channel_words(envs, 1);
  EXPECT_EQ(channel_words(envs, 4), expected);
}

TEST_F(Concurrency, ClearWhileDecoding) {
  const EnvPtr train = random_train(3, 200);
  const auto expected = serial_decodes({train});
  WaveCache shared(1e-4);
  std::atomic<bool> stop{false};
  // A bounded number of clears, each followed by a pause: a clearer that
  // takes the cache's write lock back at once can starve the decoding thread
  // for minutes on a machine of two cores.
  std::thread clearer([&] {
    // The pauses alone add up to at least 0.4 s if all 2000 rounds run; stop ends the loop sooner
    // once the decodes are done.
    for (int k = 0; k < 2000 && !stop.load(); ++k) {
      shared.clear();
      (void)shared.to_string();
      (void)shared.size();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int k = 0; k < 10; ++k)
    EXPECT_TRUE(same_samples(decode_envelope(train, shared), expected[0]));
  stop.store(true);
  clearer.join();
}

TEST_F(Concurrency, StagedWindowsCheckedKeptAndWrittenOnSeveralThreads) {
  // Pulses whose sizes add up past the largest float, and codes that come
  // near full scale: no bound proves these windows sound, so their pieces
  // are checked, kept and written on several threads; two callers at once,
  // and a failing call leaves its buffer as it was.
  std::vector<double> times(400);
  for (std::size_t i = 0; i < times.size(); ++i) times[i] = 0.002 * static_cast<double>(i);
  const EnvPtr huge = align(std::make_shared<Gaussian>(0.0, 0.0004, 1e37f), times);
  const EnvPtr unit = align(std::make_shared<Gaussian>(0.0, 0.0004, 1.0f), times);
  const EnvPtr failing = *unit + (*std::make_shared<Rect>(0.5, 0.001, 3e38f) +
                                  std::make_shared<Rect>(0.5, 0.001, 3e38f));
  set_num_threads(1);
  WaveCache one(1e-5);
  const DecodedWave expected = decode_envelope(huge, one, 0.0, 0.8);
  const auto& floats = *std::get<WavePtr<float>>(expected.wave);
  const DecodedWave plain = decode_envelope(unit, one, 0.0, 0.8);
  const auto& samples = *std::get<WavePtr<float>>(plain.wave);
  const DacScale scale = dac_scale(1.0, 16, false);
  std::vector<std::int16_t> codes(samples.size());
  ASSERT_TRUE(to_dac(samples.data(), samples.size(), codes.data(), scale).written(scale));
  set_num_threads(4);
  const auto check = [&] {
    WaveCache wc(1e-5);
    std::vector<float> got(floats.size() * 2);
    decode_windows({{huge, 0.0, 0.8}, {huge, 0.0, 0.8}}, wc, floats.size(), false, got.data());
    EXPECT_EQ(0, std::memcmp(got.data(), floats.data(), floats.size() * sizeof(float)));
    EXPECT_EQ(
        0, std::memcmp(got.data() + floats.size(), floats.data(), floats.size() * sizeof(float)));
    std::vector<std::int16_t> got_codes(codes.size(), 7);
    std::vector<CodeWindow> windows(1);
    windows[0].env = unit;
    windows[0].end = 0.8;
    windows[0].codes = got_codes.data();
    EXPECT_TRUE(decode_codes(windows, wc, codes.size(), scale));
    EXPECT_EQ(got_codes, codes);
    const std::vector<float> before(got.size(), 5.0f);
    got = before;
    EXPECT_THROW(decode_windows({{unit, 0.0, 0.8}, {failing, 0.0, 0.8}}, wc, floats.size(), false,
                                got.data()),
                 std::runtime_error);
    EXPECT_EQ(got, before);
  };
  std::thread other(check);
  check();
  other.join();
}

}  // namespace
}  // namespace ondulix
