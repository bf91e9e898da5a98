// What Python cannot see of the serialized form: node identity after reading,
// sample vectors shared by copies of read trees, and the writer on trees the
// operators never build.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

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

// A leaf below kMaxNestingDepth - 1 shifts, built node by node: the operators
// would fold these shifts into one.
EnvPtr deepest_chain() {
  EnvPtr env = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  for (std::size_t i = 1; i < kMaxNestingDepth; ++i) env = std::make_shared<EnvShift>(env, 1.0);
  return env;
}

TEST(Nesting, NoCompositeIsBuiltDeeperThanTheReaderReads) {
  const EnvPtr deep = deepest_chain();
  ASSERT_EQ(deep->nesting_depth(), kMaxNestingDepth);
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const auto sum = std::make_shared<EnvSum>();
  sum->append(g);
  const std::function<EnvPtr()> builders[] = {
      [&] { return std::make_shared<EnvShift>(deep, 1.0); },
      [&] { return std::make_shared<EnvProd<float>>(deep, 2.0f); },
      [&] { return std::make_shared<EnvProd<cfloat>>(deep, cfloat(0.0f, 1.0f)); },
      [&] { return std::make_shared<EnvMix>(deep, 1.0, 0.0, true); },
      [&] { return mix(deep, 1.0, 0.0, false); },
      [&] { return (*g) + deep; },
      [&] { return (*deep) * 2.0f; },
      [&] { return (*sum) += deep; },
      [&] {
        sum->append(deep);
        return sum;
      },
      [&] {
        return align(deep, {0.0, 1.0});
      },
  };
  for (const auto& build : builders) {
    try {
      build();
      ADD_FAILURE() << "a tree deeper than the limit was built";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Envelope tree would nest deeper than 1000 levels.");
    }
  }
  ASSERT_EQ(sum->envs().size(), 1u);  // refused appends leave the sum as it was
  EXPECT_EQ(sum->nesting_depth(), 2u);
  // The deepest tree that can be built is written and read back.
  const auto data = serialization(deep);
  EXPECT_EQ(node_count(*data), kMaxNestingDepth);
  EXPECT_EQ(data->size(), 8 + 9 * (kMaxNestingDepth - 1) + 21 + 4 * (kMaxNestingDepth - 1));
  EXPECT_EQ(static_cast<unsigned char>((*data)[8]), 12u);                              // root first
  EXPECT_EQ(static_cast<unsigned char>((*data)[8 + 9 * (kMaxNestingDepth - 1)]), 0u);  // leaf last
  const EnvPtr back = deserialization(*data);
  EXPECT_EQ(back->nesting_depth(), kMaxNestingDepth);
  EXPECT_EQ(*serialization(back), *data);
  EXPECT_EQ(back->copy()->nesting_depth(), kMaxNestingDepth);
}

TEST(Nesting, ReadTreesKnowTheirDepthWhateverTheOrderOfTheirRecords) {
  // A sum whose second child is deeper than its first, with a shared leaf:
  // the records name children both before and after themselves.
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const EnvPtr chain = mix(std::make_shared<EnvShift>(g, 1.0), 2.0, 0.0, true);
  const EnvPtr s = (*g) + chain;
  const EnvPtr back = deserialization(*serialization(s));
  EXPECT_EQ(back->nesting_depth(), 4u);
  const auto& kids = std::dynamic_pointer_cast<EnvSum>(back)->envs();
  EXPECT_EQ(kids[0]->nesting_depth(), 1u);
  EXPECT_EQ(kids[1]->nesting_depth(), 3u);
}

TEST(Nesting, SumsOfOneDeepChainRoundTrip) {
  // The most a tree without nested sums expands: every child of the root is
  // the same deepest chain of mixed pulses.
  EnvPtr chain = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  for (std::size_t i = 1; i < kMaxNestingDepth - 1; ++i) chain = mix(chain, 1.0, 0.0, true);
  auto s = std::make_shared<EnvSum>();
  for (int i = 0; i < 3000; ++i) s->append(chain);
  const auto data = serialization(s);
  EXPECT_EQ(*serialization(deserialization(*data)), *data);
}

// What reading gives: the bytes the tree writes back, or the error.
std::string outcome(const std::function<EnvPtr()>& read) {
  try {
    const EnvPtr tree = read();
    return "tree " + *serialization(tree) + " " + tree->to_string();
  } catch (const std::exception& e) {
    return std::string("error ") + typeid(e).name() + " " + e.what();
  }
}

// The bytes of aligned sums, each changed at every byte in several ways,
// cut short and lengthened: the shortcut that reads aligned sums into runs
// gives the same tree, or the same error, as reading node by node.
TEST(Deserialization, AlignedSumsReadAsNodeByNode) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 0.5f);
  const EnvPtr d = std::make_shared<GaussianDRAG>(0.0, 1.0, 1.0f, 0.5, 0.01, 0.3);
  const std::vector<double> dt{0.0, 2.5, -1.0};
  const std::vector<float> real{0.5f, -2.0f, 3.0f};
  const std::vector<cfloat> cplx{{0.5f, 1.0f}, {-2.0f, 0.0f}, {0.0f, 3.0f}};
  const EnvPtr plain = align(g, dt);
  const std::vector<std::pair<EnvPtr, bool>> sums{
      {plain, true},
      {align(g, dt, real), true},
      {align(d, dt, cplx), true},
      {(*align(g, dt)) + align(d, dt, real), true},
      {(*align(g, dt, real)) + align(g, dt), true},
      {(*plain) + plain, false},  // one run twice: its nodes are named twice
      // A factor changed towards 2^127 takes the amplitude past single precision.
      {align(std::make_shared<Gaussian>(0.0, 1.0, 4.0f), dt, real), true},
  };
  for (const auto& [sum, as_runs] : sums) {
    const std::string bytes = *serialization(sum);
    const EnvPtr back = deserialization(bytes);
    const auto& segments = static_cast<const EnvSum&>(*back).segments();
    EXPECT_EQ(segments[0].run != nullptr, as_runs) << sum->to_string();
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      for (const int change : {-1, 0x01, 0x80}) {
        std::string changed = bytes;
        changed[i] = static_cast<char>(change < 0 ? 0 : changed[i] ^ change);
        inputs.push_back(changed);
      }
      for (const char tag : {'\x00', '\x0a', '\x0c', '\x0d', '\x0e', '\xff'}) {
        std::string changed = bytes;
        changed[i] = tag;
        inputs.push_back(changed);
      }
      inputs.push_back(bytes.substr(0, i));
    }
    inputs.push_back(bytes + std::string(8, '\x01'));
    for (const auto& input : inputs) {
      EXPECT_EQ(outcome([&] { return deserialization(input); }),
                outcome([&] { return read_node_by_node(input); }));
    }
  }
}

TEST(Serialization, RefusesNullRoot) {
  EXPECT_THROW(serialization(EnvPtr{}), std::invalid_argument);
}

}  // namespace
}  // namespace ondulix
