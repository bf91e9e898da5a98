// The shape parameters of a leaf, quantized and then exact: the innermost
// cache key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace ondulix {

struct EnvFeature {
  // Shared: a cache key shares the vector of the leaf that inserted it.
  // Null for the empty feature, which allocates nothing (a cache holds many
  // empty slots).
  std::shared_ptr<const std::vector<std::int64_t>> values;

  EnvFeature() = default;
  EnvFeature(std::initializer_list<std::int64_t> entries);
  explicit EnvFeature(std::vector<std::int64_t> entries);

  // Equal contents make equal keys, whether or not the vector is shared.
  bool operator==(const EnvFeature& other) const;
  // "[" then each integer followed by one space, then "]".
  std::string to_string() const;

  // Golden-ratio mix of the entries, modulo 2^64.
  struct Hash {
    std::size_t operator()(const EnvFeature& f) const noexcept;
  };
};

}  // namespace ondulix
