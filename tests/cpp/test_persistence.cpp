// What Python cannot see of the serialized form: node identity after reading,
// sample vectors shared by copies of read trees, and the writer on trees the
// operators never build.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

std::uint64_t node_count(const std::string& data) {
  std::uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(data[i]);
  return n;
}

TEST(Deserialization, SharedNodesComeBackAsOneObject) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 0.5f);
  const EnvPtr p = (*g) * 2.0f;
  const EnvPtr s = (*p) + p;
  (*s) += g;
  const auto back = std::dynamic_pointer_cast<EnvSum>(deserialization(*serialization(s)));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->envs().size(), 3u);
  EXPECT_EQ(back->envs()[0], back->envs()[1]);
  const auto prod = std::dynamic_pointer_cast<EnvProd<float>>(back->envs()[0]);
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->env(), back->envs()[2]);
  EXPECT_NE(prod->env(), g);
  EXPECT_EQ(prod->env()->self(), prod->env());  // owned, so it can share itself
}

TEST(Deserialization, CopyOfReadTreeSharesCustomSamples) {
  const auto data = std::make_shared<Wave<float>>(Wave<float>{1.0f, -2.0f, 0.5f});
  const EnvPtr c = std::make_shared<Custom>(0.0, 0.25, data);
  const auto back =
      std::dynamic_pointer_cast<EnvShift>(deserialization(*serialization((*c) >> 1.0)));
  ASSERT_TRUE(back);
  const auto read = std::dynamic_pointer_cast<Custom>(back->env());
  ASSERT_TRUE(read);
  EXPECT_NE(read->real_data, data);  // read into a vector of its own
  EXPECT_EQ(*read->real_data, *data);
  EXPECT_EQ(read->digest, std::dynamic_pointer_cast<Custom>(c)->digest);
  const auto copy = std::dynamic_pointer_cast<EnvShift>(back->copy());
  ASSERT_TRUE(copy);
  const auto copied = std::dynamic_pointer_cast<Custom>(copy->env());
  ASSERT_TRUE(copied);
  EXPECT_NE(copied, read);
  EXPECT_EQ(copied->real_data, read->real_data);
}

TEST(Serialization, WalksDeepChainsWithoutRecursionAndReaderBoundsThem) {
  // Built node by node: the operators would fold these shifts into one.
  EnvPtr env = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const std::size_t depth = 3 * kMaxNestingDepth;
  for (std::size_t i = 0; i < depth; ++i) env = std::make_shared<EnvShift>(env, 1.0);
  const auto data = serialization(env);
  EXPECT_EQ(node_count(*data), depth + 1);
  EXPECT_EQ(data->size(), 8 + 9 * depth + 21 + 4 * depth);
  EXPECT_EQ(static_cast<unsigned char>((*data)[8]), 12u);             // the root first
  EXPECT_EQ(static_cast<unsigned char>((*data)[8 + 9 * depth]), 0u);  // the leaf last
  try {
    deserialization(*data);
    FAIL() << "a chain deeper than the limit was read";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Serialized envelope nests deeper than 1000 levels.");
  }
}

TEST(Serialization, RefusesNullRoot) {
  EXPECT_THROW(serialization(EnvPtr{}), std::invalid_argument);
}

}  // namespace
}  // namespace ondulix
