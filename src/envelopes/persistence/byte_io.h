// Little-endian byte writing and bounds-checked reading for the serialized
// format; correct on any host, never by copying structs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "../core/types.h"

namespace ondulix {

// Turns numbers into a byte string and back, least significant byte first. On the writing side
// fixed-width values are widened to 64 bits and emitted by one loop; on the reading side one loop
// checks the bounds, reassembles the bytes and advances the position. Fields carry no names or
// lengths, so reads must follow the order and widths of the writes.
class ByteWriter final {
 public:
  explicit ByteWriter(std::size_t reserve = 0) { out_.reserve(reserve); }

  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(std::uint32_t v) { put(v, 4); }
  void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
  void u64(std::uint64_t v) { put(v, 8); }
  void f32(float v) {
    std::uint32_t bits;
    // Copies the bit pattern; a cast would convert the value and drop its fraction.
    std::memcpy(&bits, &v, 4);
    put(bits, 4);
  }
  void f64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put(bits, 8);
  }
  void c64(cfloat v) {
    f32(v.real());
    f32(v.imag());
  }
  void tag(EnvType t) { u8(static_cast<std::uint8_t>(t)); }

  // Moves the buffer out, so call it once, after the last write.
  std::string take() { return std::move(out_); }

 private:
  void put(std::uint64_t v, int bytes) {
    // Shifting works on the value, not on memory, so host byte order is irrelevant: 0x0102 in 4
    // bytes gives 02 01 00 00.
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Reads at `pos` and advances it; throws std::runtime_error rather than
// reading past the end of `data`.
class ByteReader final {
 public:
  ByteReader(const std::string& data, std::size_t& pos) : data_(data), pos_(pos) {}

  // A position past the end yields 0; the unsigned subtraction would otherwise wrap to a huge
  // count.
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
    // Checks both halves first, so a truncated pair throws before the position moves.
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
      // Through unsigned char, since a signed char of 0x80 or more would sign-extend over the
      // higher bytes.
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(data_[pos_ + i])) << (8 * i);
    }
    pos_ += static_cast<std::size_t>(bytes);
    return v;
  }
  const std::string& data_;
  // The caller's own position, advanced in place; it and the data must outlive the reader.
  std::size_t& pos_;
};

}  // namespace ondulix
