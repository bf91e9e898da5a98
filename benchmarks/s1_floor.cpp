// The floor of S1: the train of S1 (GaussianDRAG(0, 20, 1, 0.5, 0.01, 0)
// pulses 100 apart on a grid of 0.5) written by a hand-written loop, with the
// module's samples bit for bit (run.py compares them). One block of the pulse,
// and for each pulse its first sample and its carrier's phasor; each thread
// owns a contiguous range of the output and makes it in one pass, writing
// each sample once fresh and reading back only where pulses overlap, on the
// widest vectors the CPU has (AVX2, chosen at run time as the module chooses).
// No per-sample checks and no recovery of NaN products: this train has none.
//
// Timed two ways, each the best of REPEAT runs after a warm-up:
//   kept: the block and the pulses made before the clock; the output's
//         allocation and the adding;
//   call: the block, the pulses' first samples and phasors, the allocation
//         and the adding, all of it on the team.
//
//   s1_floor PULSES REPEAT OUT.bin THREADS...
// prints "THREADS KEPT CALL" (seconds) per thread count, checks that every
// run wrote the same samples, and writes the start time (float64) and the
// samples (complex64) to OUT.bin.
#include <omp.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using cfloat = std::complex<float>;

constexpr double kRes = 0.5;
constexpr double kWidth = 20.0;
constexpr double kCoef = 0.5;
constexpr double kDf = 0.01;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kFwhmPerSigma = 2.3548200450309493;
constexpr double kReach = 3.0 * kWidth;  // from the center to either end
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The pulse's grid points and the extra one the module samples past its end.
constexpr std::size_t kBlock = static_cast<std::size_t>(2.0 * kReach / kRes + 0.5) + 2;

cfloat carrier(double t) {
  const double angle = (kDf * -kTwoPi) * t;
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// Sample i of the block: the pulse and its derivative term, times the part of
// the carrier that depends on the time since the block's first sample.
cfloat block_sample(std::size_t i) {
  const double sigma = kWidth / kFwhmPerSigma;
  const double s2 = sigma * sigma;
  const double tau = static_cast<double>(i) * kRes;
  const double x = tau - kReach;
  const double g = std::exp((x * x * -0.5) / s2);
  const double slope = -kCoef * x / s2 * g;
  return carrier(tau) * cfloat(static_cast<float>(g), static_cast<float>(slope));
}

// The grid point of a pulse's first sample.
std::int64_t first_point(double delay) {
  return static_cast<std::int64_t>(std::floor((delay - kReach) / kRes));
}

struct Train {
  std::vector<cfloat> block;
  std::vector<std::int64_t> first;  // each pulse's first sample in the output, in order
  std::vector<cfloat> scale;        // each pulse's amplitude turned by its carrier
  std::int64_t origin = 0;          // the grid point of the output's sample 0
  std::size_t length = 0;
};

// Its size and room for its pulses; the loops of `fill_pulses` fill it.
Train train_for(const std::vector<double>& delays) {
  Train train;
  train.block.resize(kBlock);
  train.first.resize(delays.size());
  train.scale.resize(delays.size());
  train.origin = first_point(delays.front());
  train.length = static_cast<std::size_t>(first_point(delays.back()) - train.origin) + kBlock;
  return train;
}

// The block and the pulses, shared out among the threads of the calling team
// (or made alone outside one).
void fill_pulses(Train& train, const std::vector<double>& delays) {
  const auto n = static_cast<std::int64_t>(delays.size());
#pragma omp for schedule(static) nowait
  for (std::size_t i = 0; i < kBlock; ++i) train.block[i] = block_sample(i);
#pragma omp for schedule(static)
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t k = first_point(delays[i]);
    train.first[i] = k - train.origin;
    train.scale[i] = cfloat(1.0f, 0.0f) * carrier(static_cast<double>(k) * kRes);
  }
}

// Vectors of W floats, W / 2 complex samples.
template <std::size_t W>
using Floats [[gnu::vector_size(4 * W)]] = float;

// out[j] = src[j] * scale + (Fresh ? 0 : out[j]) for j < count: the textbook
// complex product (a sr - b si as a sr + b (-si), the same rounding) and one
// sum, never fused, as the module forms them.
template <std::size_t W, bool Fresh>
[[gnu::always_inline]] inline void add_block(cfloat* out, const cfloat* src, std::size_t count,
                                             cfloat scale) {
  using F = Floats<W>;
  F sr;
  F si;
  for (std::size_t k = 0; k < W; k += 2) {
    sr[k] = sr[k + 1] = scale.real();
    si[k] = -scale.imag();
    si[k + 1] = scale.imag();
  }
  auto* dst = reinterpret_cast<float*>(out);
  const auto* in = reinterpret_cast<const float*>(src);
  std::size_t j = 0;
  // Four steps a turn: the loop's own instructions stop showing at one thread.
#pragma GCC unroll 4
  for (; j + W / 2 <= count; j += W / 2) {
    F x;
    std::memcpy(&x, in + 2 * j, sizeof x);
    F swapped;
    if constexpr (W == 4) {
      swapped = __builtin_shufflevector(x, x, 1, 0, 3, 2);
    } else {
      swapped = __builtin_shufflevector(x, x, 1, 0, 3, 2, 5, 4, 7, 6);
    }
    F sum = x * sr + swapped * si;
    if constexpr (Fresh) {
      sum = sum + F{};
    } else {
      F old;
      std::memcpy(&old, dst + 2 * j, sizeof old);
      sum = sum + old;
    }
    std::memcpy(dst + 2 * j, &sum, sizeof sum);
  }
  for (; j < count; ++j) {
    const float a = in[2 * j];
    const float b = in[2 * j + 1];
    const float re = a * scale.real() - b * scale.imag();
    const float im = a * scale.imag() + b * scale.real();
    dst[2 * j] = re + (Fresh ? 0.0f : dst[2 * j]);
    dst[2 * j + 1] = im + (Fresh ? 0.0f : dst[2 * j + 1]);
  }
}

// out[lo, hi) = the sum of the pulses that reach it, in pulse order.
template <std::size_t W>
[[gnu::always_inline]] inline void add_range_on(const Train& train, cfloat* out, std::int64_t lo,
                                                std::int64_t hi) {
  const auto m = static_cast<std::int64_t>(kBlock);
  const cfloat* block = train.block.data();
  const auto& first = train.first;
  auto i = static_cast<std::size_t>(std::lower_bound(first.begin(), first.end(), lo - m + 1) -
                                    first.begin());
  std::int64_t written = lo;  // out[lo, written) holds the pulses so far
  for (; i < first.size() && first[i] < hi; ++i) {
    const std::int64_t from = std::max(first[i], lo);
    const std::int64_t to = std::min(first[i] + m, hi);
    const cfloat scale = train.scale[i];
    if (from < written) {
      const std::int64_t stop = std::min(to, written);
      add_block<W, false>(out + from, block + (from - first[i]), stop - from, scale);
    }
    if (to > written) {
      const std::int64_t start = std::max(from, written);
      std::fill(out + written, out + start, cfloat(0.0f, 0.0f));
      add_block<W, true>(out + start, block + (start - first[i]), to - start, scale);
      written = to;
    }
  }
  std::fill(out + written, out + hi, cfloat(0.0f, 0.0f));
}

void add_range_baseline(const Train& train, cfloat* out, std::int64_t lo, std::int64_t hi) {
  add_range_on<4>(train, out, lo, hi);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void add_range_avx2(const Train& train, cfloat* out, std::int64_t lo,
                                            std::int64_t hi) {
  add_range_on<8>(train, out, lo, hi);
}

// Chosen before main, so the CPU is asked outright, not through libgcc's constructor.
const auto add_range = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? add_range_avx2 : add_range_baseline;
}();
#else
const auto add_range = add_range_baseline;
#endif

// The calling thread's share of the output, in a team.
void add_share(const Train& train, cfloat* out) {
  const auto n = static_cast<std::int64_t>(train.length);
  const std::int64_t k = omp_get_thread_num();
  const std::int64_t t = omp_get_num_threads();
  add_range(train, out, n * k / t, n * (k + 1) / t);
}

struct FreeSamples {
  void operator()(cfloat* samples) const { std::free(samples); }
};
using Samples = std::unique_ptr<cfloat[], FreeSamples>;

// Untouched room for n samples from malloc, as the module takes it (a block
// freed before comes back with its pages), its whole huge pages asked to be
// huge so that the threads' first writes fault in few pages.
Samples allocate(std::size_t n) {
  void* room = std::malloc(n * sizeof(cfloat));
  if (!room) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(room);
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + n * sizeof(cfloat)) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  return Samples(static_cast<cfloat*>(room));
}

Samples kept(const Train& train, int threads) {
  Samples out = allocate(train.length);
#pragma omp parallel num_threads(threads)
  add_share(train, out.get());
  return out;
}

Samples call(const std::vector<double>& delays, int threads) {
  Train train = train_for(delays);
  Samples out = allocate(train.length);
#pragma omp parallel num_threads(threads)
  {
    fill_pulses(train, delays);
    add_share(train, out.get());
  }
  return out;
}

template <class Run>
double best_of(int repeat, Run run) {
  run();  // warms the team up
  double best = INFINITY;
  for (int r = 0; r < repeat; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const Samples out = run();
    best = std::min(best,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: s1_floor PULSES REPEAT OUT.bin THREADS...\n");
    return 2;
  }
  const auto pulses = static_cast<std::size_t>(std::atol(argv[1]));
  const int repeat = std::atoi(argv[2]);
  if (pulses == 0 || repeat < 1) return 2;
  std::vector<double> delays(pulses);
  for (std::size_t i = 0; i < pulses; ++i) delays[i] = static_cast<double>(i) * 100.0;
  Train train = train_for(delays);
  fill_pulses(train, delays);
  const Samples expected = call(delays, 1);
  const std::size_t bytes = train.length * sizeof(cfloat);
  for (int a = 4; a < argc; ++a) {
    const int threads = std::atoi(argv[a]);
    const double t_kept = best_of(repeat, [&] { return kept(train, threads); });
    const double t_call = best_of(repeat, [&] { return call(delays, threads); });
    if (std::memcmp(kept(train, threads).get(), expected.get(), bytes) != 0 ||
        std::memcmp(call(delays, threads).get(), expected.get(), bytes) != 0) {
      std::fprintf(stderr, "s1_floor: %d threads wrote other samples than one\n", threads);
      return 1;
    }
    std::printf("%d %.9f %.9f\n", threads, t_kept, t_call);
  }
  std::FILE* f = std::fopen(argv[3], "wb");
  if (!f) return 1;
  const double start = static_cast<double>(train.origin) * kRes;
  std::fwrite(&start, sizeof start, 1, f);
  std::fwrite(expected.get(), sizeof(cfloat), train.length, f);
  return std::fclose(f) == 0 ? 0 : 1;
}
