#include "wave_alloc.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "../core/threads.h"

namespace ondulix {

template <class T>
WavePtr<T> make_wave_with_room(std::size_t n) {
  auto wave = std::make_shared<Wave<T>>();
  wave->reserve(n);  // allocated, not yet touched
  return wave;
}

template <class T>
WavePtr<T> make_wave_for_overwrite(std::size_t n) {
  Wave<T> room{SampleAllocator<T>(false)};
  room.reserve(n);
  room.resize(n);  // left unwritten
  // Moved into a wave that fills again where it grows; equal allocators
  // hand the storage over as it is.
  auto wave = std::make_shared<Wave<T>>();
  *wave = std::move(room);
  return wave;
}

void FreeSamples::operator()(void* samples) const { std::free(samples); }

template <class T>
SampleBuffer<T> make_samples_for_overwrite(std::size_t n) {
  // Storage without a constructor run; the samples, being of
  // implicit-lifetime types, exist in it from then on.
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
  const std::size_t bytes = n * sizeof(T);
  return SampleBuffer<T>(static_cast<T*>(allocate_samples(bytes)), SampleDeleter{bytes});
}

template WavePtr<float> make_wave_for_overwrite<float>(std::size_t);
template WavePtr<cfloat> make_wave_for_overwrite<cfloat>(std::size_t);
template WavePtr<float> make_wave_with_room<float>(std::size_t);
template WavePtr<cfloat> make_wave_with_room<cfloat>(std::size_t);
template SampleBuffer<float> make_samples_for_overwrite<float>(std::size_t);
template SampleBuffer<cfloat> make_samples_for_overwrite<cfloat>(std::size_t);
template SampleBuffer<std::int16_t> make_samples_for_overwrite<std::int16_t>(std::size_t);

}  // namespace ondulix
