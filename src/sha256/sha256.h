// SHA-256 (FIPS 180-4): feed bytes with update(), read the 32-byte digest
// with final(). One object hashes one message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ondulix {

class SHA256 final {
 public:
  SHA256();

  void update(const std::uint8_t* data, std::size_t length);
  void update(const std::string& data);
  // Pads, compresses the last block(s) and writes the state big-endian.
  void final(std::uint8_t* digest);

  // Two lowercase hexadecimal digits per byte, high digit first.
  static std::string toHex(const std::uint8_t* bytes, std::size_t length);

 private:
  // Compresses one 64-byte block into the state.
  void transform(const std::uint8_t* block);

  static const std::array<std::uint32_t, 64> k_;
  std::array<std::uint32_t, 8> state_;
  std::uint64_t bitlen_ = 0;
  std::array<std::uint8_t, 64> data_{};
  std::size_t datalen_ = 0;
};

}  // namespace ondulix
