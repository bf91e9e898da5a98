// A node's wave sampled over part of itself: what a window asks of a leaf
// below shifts, products and carriers, each sample bit for bit that of the
// whole wave its time function gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/vocabulary.h"

namespace ondulix {

template <class T>
struct WindowedWave {
  double time = 0.0;      // of sample 0 of the whole wave, as the time function gives it
  std::size_t total = 0;  // samples of the whole wave
  std::size_t first = 0;  // the whole wave's sample where `wave` begins
  LazyPtr<T> wave;        // samples [first, first + wave->size()) of the whole wave
};

// The wave of env's time function for T, delayed by `shift`, over at least
// its samples [from, to) clamped to it (a long leaf's rounded out to whole
// pieces); an empty wave, and nothing looked up, when that range is empty.
// Empty for any node but a leaf below shifts, products and carriers, and
// for one that the time function refuses (it gives the error).
// Where such a wave lies: the time of its sample 0 and its samples.
struct WaveSpan {
  double time;
  std::size_t total;
};
// The span of the wave windowed_wave gives, with nothing sampled; empty where it is.
template <class T>
std::optional<WaveSpan> wave_span(const AbstractEnvelope& env, const WaveCache& cache,
                                  double shift);

template <class T>
std::optional<WindowedWave<T>> windowed_wave(const AbstractEnvelope& env, WaveCache& cache,
                                             double shift, std::int64_t from, std::int64_t to);

// The same over [from, to) of a wave of `total` samples, a long one a piece
// at a time: waves that abut, in time order, each a cached piece of its
// block (and carrier) rather than a copy of several. Empty as windowed_wave.
template <class T>
std::optional<std::vector<WindowedWave<T>>> windowed_pieces(const AbstractEnvelope& env,
                                                            WaveCache& cache, double shift,
                                                            std::int64_t from, std::int64_t to,
                                                            std::size_t total);

}  // namespace ondulix
