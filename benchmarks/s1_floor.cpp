// The floor of S1: the train of S1 (GaussianDRAG pulses 100 apart on a grid
// of 0.5) added by a plain hand-written loop. The library only places the
// pulses and computes their one block before the clock starts; the timed
// part allocates the output, splits it into one contiguous range per thread,
// zero-fills each range and adds into it every pulse that reaches it, the
// textbook complex product and sum in the module's order of operations, so
// the samples are the module's bit for bit (run.py checks them).
//
//   s1_floor PULSES REPEAT OUT.bin THREADS...
// prints "THREADS SECONDS" (the median) per thread count and writes the
// start time (float64) and the samples (complex64) of one run to OUT.bin.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "envelopes/envelopes.h"

namespace {

using ondulix::cfloat;

struct Train {
  double start = 0.0;
  std::size_t length = 0;
  std::vector<std::int64_t> first;  // sample of each pulse's sample 0, in order
  std::vector<cfloat> scale;
  ondulix::WavePtr<cfloat> block;  // all pulses share one grid offset
};

Train place(std::size_t pulses) {
  const double res = 0.5;
  ondulix::WaveCache cache(res);
  const ondulix::GaussianDRAG g(0.0, 20.0, 1.0f, 0.5, 0.01, 0.0);
  Train train;
  std::vector<double> starts(pulses);
  double t1 = 0.0;
  for (std::size_t i = 0; i < pulses; ++i) {
    const ondulix::LeafSpan span = g.span_on(cache, static_cast<double>(i) * 100.0);
    if (i == 0) train.block = g.block_at<cfloat>(cache, span);
    starts[i] = span.place.grid_start;
    train.scale.push_back(g.scale_at<cfloat>(starts[i]));
    t1 = std::max(t1, static_cast<double>(span.count) * res + starts[i]);
  }
  train.start = starts[0];
  train.length = static_cast<std::size_t>(std::llround((t1 - train.start) / res));
  for (const double t : starts) train.first.push_back(std::llround((t - train.start) / res));
  return train;
}

// out[lo, hi) = the sum of the pulses that reach it, in pulse order.
void add_range(const Train& train, cfloat* out, std::int64_t lo, std::int64_t hi) {
  std::fill(out + lo, out + hi, cfloat(0.0f, 0.0f));
  const auto m = static_cast<std::int64_t>(train.block->size());
  const cfloat* block = train.block->data();
  auto i = static_cast<std::size_t>(
      std::lower_bound(train.first.begin(), train.first.end(), lo - m + 1) - train.first.begin());
  for (; i < train.first.size() && train.first[i] < hi; ++i) {
    const std::int64_t from = std::max(train.first[i], lo);
    const std::int64_t to = std::min(train.first[i] + m, hi);
    const float sr = train.scale[i].real();
    const float si = train.scale[i].imag();
    const cfloat* src = block + (from - train.first[i]);
    auto* acc = reinterpret_cast<float*>(out + from);
    const auto* in = reinterpret_cast<const float*>(src);
    for (std::int64_t k = 0; k < to - from; ++k) {
      const float a = in[2 * k];
      const float b = in[2 * k + 1];
      acc[2 * k] = acc[2 * k] + (a * sr - b * si);
      acc[2 * k + 1] = (a * si + b * sr) + acc[2 * k + 1];
    }
  }
}

// The output comes from the module's own allocator (pages asked to be huge,
// nothing zero-filled before the threads write it), as the module's does.
ondulix::SampleBuffer<cfloat> decode(const Train& train, int threads) {
  auto out = ondulix::make_samples_for_overwrite<cfloat>(train.length);
  const auto n = static_cast<std::int64_t>(train.length);
#pragma omp parallel num_threads(threads)
  {
    const std::int64_t k = omp_get_thread_num();
    const std::int64_t t = omp_get_num_threads();
    add_range(train, out.get(), n * k / t, n * (k + 1) / t);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: s1_floor PULSES REPEAT OUT.bin THREADS...\n");
    return 2;
  }
  const auto pulses = static_cast<std::size_t>(std::atol(argv[1]));
  const int repeat = std::atoi(argv[2]);
  const Train train = place(pulses);
  for (int a = 4; a < argc; ++a) {
    const int threads = std::atoi(argv[a]);
    decode(train, threads);  // warm up the threads
    std::vector<double> times;
    for (int r = 0; r < repeat; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto out = decode(train, threads);
      times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::nth_element(times.begin(), times.begin() + repeat / 2, times.end());
    std::printf("%d %.9f\n", threads, times[repeat / 2]);
  }
  const auto out = decode(train, 1);
  std::FILE* f = std::fopen(argv[3], "wb");
  if (!f) return 1;
  std::fwrite(&train.start, sizeof train.start, 1, f);
  std::fwrite(out.get(), sizeof(cfloat), train.length, f);
  return std::fclose(f) == 0 ? 0 : 1;
}
