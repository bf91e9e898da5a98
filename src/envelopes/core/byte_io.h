// Little-endian byte writing and bounds-checked reading for the serialized
// format; correct on any host, never by copying structs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include "vocabulary.h"

namespace ondulix {

// `v` stored at `at` as its sizeof(U) little-endian bytes.
template <class U>
inline void store_le(char* at, U v) {
  static_assert(std::is_unsigned_v<U>);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &v, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) at[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
}

// The unsigned value of sizeof(U) little-endian bytes at `at`.
template <class U>
inline U load_le(const char* at) {
  static_assert(std::is_unsigned_v<U>);
  U v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, at, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) {
      v |= static_cast<U>(static_cast<unsigned char>(at[i])) << (8 * i);
    }
  }
  return v;
}

// One node's record during serialization: measured (nothing is stored) or
// written into room the walk sized by measuring the same record first.
class RecordSink final {
 public:
  // Measures.
  RecordSink() = default;
  // Writes into `out`, which has room for `room` bytes; throws
  // std::logic_error rather than write past it.
  RecordSink(char* out, std::size_t room) : out_(out), room_(room) {}

  void u8(std::uint8_t v) { put(v, 1); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(std::uint32_t v) { put(v, 4); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void f32(float v) { put(std::bit_cast<std::uint32_t>(v), 4); }
  void f64(double v) { put(std::bit_cast<std::uint64_t>(v), 8); }
  void c64(cfloat v) {
    f32(v.real());
    f32(v.imag());
  }
  void tag(EnvType t) { u8(static_cast<std::uint8_t>(t)); }
  // `count` samples, each as f32 (or c64) would write it.
  void f32s(const float* v, std::size_t count) { many(v, count); }
  void c64s(const cfloat* v, std::size_t count) { many(v, count); }
  // Room for the next `bytes` bytes, filled by the caller with store_le; null
  // when measuring.
  char* room(std::size_t bytes) {
    char* at = nullptr;
    if (out_) {
      reserve(bytes);
      at = out_ + size_;
    }
    size_ += bytes;
    return at;
  }

  // Bytes measured or written so far.
  std::size_t size() const { return size_; }

 private:
  void reserve(std::size_t bytes) {
    if (bytes > room_ - size_) throw std::logic_error("A record outgrew its measured size.");
  }
  void put(std::uint64_t v, int bytes) {
    if (out_) {
      reserve(static_cast<std::size_t>(bytes));
      for (int i = 0; i < bytes; ++i) out_[size_ + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    size_ += static_cast<std::size_t>(bytes);
  }
  template <class T>
  void many(const T* v, std::size_t count) {
    if (!out_) {
      size_ += sizeof(T) * count;
      return;
    }
    if constexpr (std::endian::native == std::endian::little) {
      // The in-memory image already is the little-endian record.
      reserve(sizeof(T) * count);
      std::memcpy(out_ + size_, v, sizeof(T) * count);
      size_ += sizeof(T) * count;
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<T, float>) {
          f32(v[i]);
        } else {
          c64(v[i]);
        }
      }
    }
  }
  char* out_ = nullptr;
  std::size_t room_ = 0;
  std::size_t size_ = 0;
};

// The bytes that write(sink) writes into a RecordSink: measured first, then
// written into a string of that size.
template <class Write>
std::string written(const Write& write) {
  RecordSink measure;
  write(measure);
  std::string out(measure.size(), '\0');
  RecordSink sink(out.data(), out.size());
  write(sink);
  return out;
}

// Reads at `pos` and advances it; throws std::runtime_error rather than
// reading past the end of `data`.
class ByteReader final {
 public:
  ByteReader(std::string_view data, std::size_t& pos) : data_(data), pos_(pos) {}

  std::size_t remaining() const { return pos_ <= data_.size() ? data_.size() - pos_ : 0; }
  void need(std::size_t bytes, const char* what) const {
    if (bytes > remaining()) {
      throw std::runtime_error(std::string("Serialized envelope is truncated: ") + what +
                               " runs past the end of the data.");
    }
  }

  std::uint8_t u8(const char* what) {
    need(1, what);
    return static_cast<std::uint8_t>(data_[pos_++]);
  }
  bool boolean(const char* what) { return u8(what) != 0; }
  std::uint32_t u32(const char* what) { return static_cast<std::uint32_t>(get(4, what)); }
  std::int32_t i32(const char* what) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(get(4, what)));
  }
  std::uint64_t u64(const char* what) { return get(8, what); }
  float f32(const char* what) {
    const auto bits = static_cast<std::uint32_t>(get(4, what));
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
  }
  double f64(const char* what) {
    const std::uint64_t bits = get(8, what);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
  }
  cfloat c64(const char* what) {
    need(8, what);
    const float re = f32(what);
    const float im = f32(what);
    return {re, im};
  }

 private:
  std::uint64_t get(int bytes, const char* what) {
    need(static_cast<std::size_t>(bytes), what);
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) {
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<std::size_t>(bytes);
    return v;
  }
  std::string_view data_;
  std::size_t& pos_;
};

}  // namespace ondulix
