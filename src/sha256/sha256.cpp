/*
 * Hashes a message in blocks of 64 bytes, folding each one into eight 32-bit words. The update()
 * calls hand whole blocks from the input to transform() and keep what is left in data_, so the
 * result does not depend on how the message is split between calls. bitlen_ counts only the bits
 * already compressed; datalen_ counts the waiting bytes and is below 64 between update() calls.
 * final() pads these bytes and adds the total length, but resets nothing, so the state cannot
 * serve a second message.
 */
#include "sha256.h"

#include <algorithm>
#include <cstring>

namespace ondulix {

namespace {

// n must lie in 1 to 31: for 0 the left shift would be by 32, which is undefined for a 32-bit
// value.
constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

const std::array<std::uint32_t, 64> SHA256::k_ = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

SHA256::SHA256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void SHA256::transform(const std::uint8_t* block) {
  std::array<std::uint32_t, 64> w;
  // Words are read big-endian whatever the host order: bytes 61 62 63 80 become 0x61626380. The
  // cast comes before the shift so that a high byte of 0x80 or more never reaches the sign bit of
  // an int.
  for (int i = 0; i < 16; ++i) {
    w[i] = (std::uint32_t{block[4 * i]} << 24) | (std::uint32_t{block[4 * i + 1]} << 16) |
           (std::uint32_t{block[4 * i + 2]} << 8) | std::uint32_t{block[4 * i + 3]};
  }
  // Runs upwards because w[i] needs w[i - 2] finished. Sums wrap modulo 2^32.
  for (int i = 16; i < 64; ++i) {
    const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
  for (int i = 0; i < 64; ++i) {
    const std::uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
    const std::uint32_t ch = (e & f) ^ (~e & g);
    const std::uint32_t t1 = h + s1 + ch + k_[i] + w[i];
    const std::uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
    const std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
    const std::uint32_t t2 = s0 + maj;
    // The order matters: each variable takes its neighbour's old value, so e must read d before d
    // is overwritten, and a comes last.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old state, not replacing it, chains this block to those before it.
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
  state_[5] += f;
  state_[6] += g;
  state_[7] += h;
}

void SHA256::update(const std::uint8_t* data, std::size_t length) {
  // Top up a partly filled buffer first, then compress whole blocks straight
  // from the input, and keep the tail for later.
  if (datalen_ > 0) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block and 6 go on to the tail.
    const std::size_t take = std::min(length, 64 - datalen_);
    std::memcpy(data_.data() + datalen_, data, take);
    datalen_ += take;
    data += take;
    length -= take;
    // Falling through would set datalen_ to 0 below and lose the waiting bytes.
    if (datalen_ < 64) return;
    transform(data_.data());
    bitlen_ += 512;
    datalen_ = 0;
  }
  for (; length >= 64; data += 64, length -= 64) {
    transform(data);
    bitlen_ += 512;
  }
  std::memcpy(data_.data(), data, length);
  datalen_ = length;
}

void SHA256::update(const std::string& data) {
  update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

void SHA256::final(std::uint8_t* digest) {
  // Taken before padding, which must not count: 3 bytes give 24.
  const std::uint64_t total_bits = bitlen_ + 8 * static_cast<std::uint64_t>(datalen_);
  std::size_t i = datalen_;
  // There is room, as datalen_ is at most 63. A tail of 55 bytes makes i 56 and fits one block; 56
  // bytes need a second.
  data_[i++] = 0x80;
  // Fewer than 8 bytes left for the length: finish this block, start another.
  if (i > 56) {
    while (i < 64) data_[i++] = 0;
    transform(data_.data());
    i = 0;
  }
  while (i < 56) data_[i++] = 0;
  // The length fills bytes 56 to 63, lowest byte last.
  for (int j = 0; j < 8; ++j) data_[63 - j] = static_cast<std::uint8_t>(total_bits >> (8 * j));
  transform(data_.data());
  for (int j = 0; j < 8; ++j) {
    for (int b = 0; b < 4; ++b) {
      digest[4 * j + b] = static_cast<std::uint8_t>(state_[j] >> (24 - 8 * b));
    }
  }
}

std::string SHA256::toHex(const std::uint8_t* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace ondulix
