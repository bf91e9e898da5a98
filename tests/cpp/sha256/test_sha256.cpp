/*
 * Messages with known digests are hashed whole and in pieces, and the hex text is compared. Both
 * digest tests go through one helper that runs update, final and toHex in that order on a new
 * hasher, so no state passes between messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sha256/sha256.h"

namespace {

using ondulix::SHA256;

std::string hex_digest(const std::string& message, std::size_t chunk) {
  SHA256 sha;
  // The chunk must not be 0, or the loop would never advance. An empty message makes no update
  // call, so final runs on an untouched hasher.
  for (std::size_t i = 0; i < message.size(); i += chunk) sha.update(message.substr(i, chunk));
  std::uint8_t digest[32];
  sha.final(digest);
  return SHA256::toHex(digest, 32);
}

struct Vector {
  const char* name;
  std::string message;
  const char* digest;
};

// The FIPS 180-4 example messages.
const Vector kVectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"448 bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"896 bits",
     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"million a", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256, NistVectorsInOneUpdate) {
  // The added 1 keeps the chunk above 0 for the empty message.
  for (const auto& v : kVectors)
    EXPECT_EQ(hex_digest(v.message, v.message.size() + 1), v.digest) << v.name;
}

TEST(Sha256, NistVectorsFedInPiecesAcrossBlockBoundaries) {
  // Blocks are 64 bytes, so 63 and 65 shift the block boundary on each update.
  for (const std::size_t chunk : {1, 7, 63, 64, 65}) {
    for (const auto& v : kVectors) EXPECT_EQ(hex_digest(v.message, chunk), v.digest) << v.name;
  }
}

TEST(Sha256, ToHexIsLowercaseHighDigitFirst) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(SHA256::toHex(bytes, 4), "000fa5ff");
}

}  // namespace
