/*
 * Builds, compares and hashes cache keys held as shared immutable integer vectors. Equality,
 * hashing and printing all read through entries_of, so a null pointer and an empty vector act as
 * the same key.
 */
#include "env_feature.h"

namespace ondulix {

EnvFeature::EnvFeature(std::initializer_list<std::int64_t> entries)
    : values(std::make_shared<const std::vector<std::int64_t>>(entries)) {}

EnvFeature::EnvFeature(std::vector<std::int64_t> entries)
    : values(std::make_shared<const std::vector<std::int64_t>>(std::move(entries))) {}

namespace {

const std::vector<std::int64_t>& entries_of(const EnvFeature& f) {
  // Static, so the returned reference stays valid after the call.
  static const std::vector<std::int64_t> none;
  return f.values ? *f.values : none;
}

}  // namespace

bool EnvFeature::operator==(const EnvFeature& other) const {
  // The pointer test spares keys that share a vector the element-by-element comparison.
  return values == other.values || entries_of(*this) == entries_of(other);
}

std::string EnvFeature::to_string() const {
  std::string out = "[";
  for (const auto v : entries_of(*this)) {
    out += std::to_string(v);
    out += ' ';
  }
  out += ']';
  return out;
}

std::size_t EnvFeature::Hash::operator()(const EnvFeature& f) const noexcept {
  const auto& v = entries_of(f);
  // Every leaf's feature has at least one entry; an empty one hashes to 0
  // rather than reading past the end.
  if (v.empty()) return 0;
  std::uint64_t h = static_cast<std::uint64_t>(v[0]);
  for (std::size_t i = 1; i < v.size(); ++i) {
    const auto x = static_cast<std::uint64_t>(v[i]);
    // Each step mixes in the hash so far, so the order of entries matters; a single entry hashes
    // to its own value.
    h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return static_cast<std::size_t>(h);
}

}  // namespace ondulix
