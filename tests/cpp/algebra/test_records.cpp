// The records of shifts, products and sums: their bytes, their reading and
// the children they name.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "envelopes/envelopes.h"
#include "support/messages.h"

namespace ondulix {
namespace {

// Little-endian bytes of a value, built without the library's writer.
template <class T>
std::string le(T v) {
  // bit_cast needs equal sizes, so an 8-byte value goes through a 64-bit integer and a 4-byte one
  // through 32 bits; other sizes do not compile.
  const auto bits =
      std::bit_cast<std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>>(v);
  std::string out;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return out;
}

// Each record starts with its kind byte. A shift adds its dt, a product a variant byte and its
// factor, and a sum a 64-bit count. The children are returned beside the bytes, not within them.
TEST(Records, BytesAndChildren) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  const auto shift = EnvShift(g, 2.5).serialization_state();
  EXPECT_EQ(shift.bytes, std::string(1, '\x0c') + le(2.5));
  EXPECT_EQ(shift.children, std::vector<const AbstractEnvelope*>{g.get()});

  const auto real = EnvProd<float>(g, -0.75f).serialization_state();
  // The explicit length of 2 keeps the zero variant byte, at which a plain C string would end.
  EXPECT_EQ(real.bytes, std::string("\x0d\x00", 2) + le(-0.75f));
  const auto cplx = EnvProd<cfloat>(g, cfloat(1.5f, -2.0f)).serialization_state();
  EXPECT_EQ(cplx.bytes, std::string("\x0d\x01", 2) + le(1.5f) + le(-2.0f));
  EXPECT_EQ(cplx.children.size(), 1u);

  const EnvPtr s = (*g) + ((*g) >> 1.0);
  const auto sum = s->serialization_state();
  EXPECT_EQ(sum.bytes, std::string(1, '\x0e') + le(std::uint64_t{2}));
  ASSERT_EQ(sum.children.size(), 2u);
  EXPECT_EQ(sum.children[0], g.get());
  EXPECT_EQ(EnvSum().serialization_state().bytes, std::string(1, '\x0e') + le(std::uint64_t{0}));
}

TEST(Records, ReadBackAndResolveChildren) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  // Two records back to back without their kind bytes, 8 for the shift and 1 + 4 + 4 for the
  // product, so pos must carry over from the first read to the second.
  std::string data = le(4.0) + std::string("\x01", 1) + le(0.5f) + le(-1.0f);
  std::size_t pos = 0;
  const auto shift = EnvShift::deserialize(data, pos);
  EXPECT_EQ(shift->dt, 4.0);
  const auto prod = std::dynamic_pointer_cast<EnvProd<cfloat>>(deserialize_prod(data, pos));
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->amp, cfloat(0.5f, -1.0f));
  EXPECT_EQ(pos, data.size());
  std::string flat("\x00", 1);
  flat += le(2.0f);
  pos = 0;
  EXPECT_TRUE(std::dynamic_pointer_cast<EnvProd<float>>(deserialize_prod(flat, pos)));

  const std::vector<EnvPtr> nodes{shift, prod, g};
  const std::vector<SVIT> refs{2, 0};
  // The shift receives reference 2, which is g, and the product reference 0, the shift. Linking
  // from the bottom up gives the product a complete child, so its start is that of g plus 4.
  shift->set_deserialized_env_ptr(std::span(refs).first(1), nodes);
  prod->set_deserialized_env_ptr(std::span(refs).last(1), nodes);
  EXPECT_EQ(shift->env(), g);
  EXPECT_EQ(prod->env(), shift);
  EXPECT_EQ(prod->start(), g->start() + 4.0);
}

TEST(Records, RefuseBadReferences) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  // Two nodes, the second null, so that a position beyond the list and a position with no node
  // behind it are told apart.
  const std::vector<EnvPtr> nodes{g, nullptr};
  auto shift = std::make_shared<EnvShift>(PendingChild{}, 1.0);
  const auto message = [&](std::vector<SVIT> refs) {
    return message_of([&] { shift->set_deserialized_env_ptr(refs, nodes); });
  };
  EXPECT_EQ(message({2}), "Serialized EnvShift refers to node 2 but only 2 nodes exist.");
  EXPECT_EQ(message({1}), "Serialized EnvShift refers to node 1 which was not built.");
  EXPECT_EQ(message({}), "Serialized EnvShift names 1 children, not 0.");
  // None of the three refusals may leave a child behind.
  EXPECT_FALSE(shift->env());

  // Two slots, one reference.
  const std::string sum_record = le(std::uint64_t{2}) + le(std::uint32_t{0}) + le(std::uint32_t{0});
  std::size_t pos = 0;
  const EnvPtr sum = EnvSum::deserialize(sum_record, pos);
  EXPECT_EQ(sum->child_count(), 2u);
  const std::vector<SVIT> one_ref{0};
  EXPECT_THROW(sum->set_deserialized_env_ptr(one_ref, nodes), std::runtime_error);
  // A leaf takes none.
  EXPECT_THROW(g->check_children(one_ref, nodes), std::runtime_error);
  // A leaf accepts an empty list, so a reader can link each node in the same way without asking
  // for its kind.
  EXPECT_NO_THROW(g->set_deserialized_env_ptr({}, nodes));
}

// A reference takes 4 bytes, so the count can be checked against the remaining data before any
// slots are made for it.
TEST(Records, RefuseChildCountBeyondTheData) {
  // Count 3 with 8 bytes left: at most 2 references could follow.
  std::string data = le(std::uint64_t{3}) + std::string(8, '\0');
  std::size_t pos = 0;
  EXPECT_THROW(EnvSum::deserialize(data, pos), std::runtime_error);
  // The largest count with nothing after it must be refused as well, not turned into a huge
  // allocation.
  data = le(std::numeric_limits<std::uint64_t>::max());
  pos = 0;
  EXPECT_THROW(EnvSum::deserialize(data, pos), std::runtime_error);
  // The exact fit, 2 references in 8 bytes, must still be accepted.
  data = le(std::uint64_t{2}) + std::string(8, '\0');
  pos = 0;
  EXPECT_NO_THROW(EnvSum::deserialize(data, pos));
}

}  // namespace
}  // namespace ondulix
