// What Python cannot see of mixing: the carrier and EnvMix records and their
// reader, the real-sampling errors, the carrier's sample count and cache
// sharing, product variants under mix, deep copy of a mixed tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "envelopes/envelopes.h"
#include "support/messages.h"

namespace ondulix {
namespace {

// Writes the n low bytes of v, lowest first, so le(0x0102, 2) gives the bytes 02 01. It is
// independent of the library's writer, so an error there cannot cancel out in the comparison.
std::string le(std::uint64_t v, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}
// Goes through the bit pattern, so the comparison is exact to the last bit.
std::string le(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, 8);
  return le(b, 8);
}

// The written record is a kind byte, four doubles and a flag byte, 1 + 32 + 1 = 34 bytes. The
// reader starts after the kind byte, so it consumes 33.
TEST(MixExp, RecordLayoutAndReader) {
  const MixExp carrier(1.5, 4.25, -3.125, 0.75, true);
  const auto state = carrier.serialization_state();
  EXPECT_EQ(state.bytes, std::string(1, '\x0a') + le(1.5) + le(4.25) + le(-3.125) + le(0.75) +
                             std::string(1, '\x01'));
  EXPECT_TRUE(state.children.empty());

  // Any non-zero byte reads as true.
  const std::string data = le(1.5) + le(4.25) + le(-3.125) + le(0.75) + std::string(1, '\x07');
  std::size_t pos = 0;
  const auto read = std::dynamic_pointer_cast<MixExp>(MixExp::deserialize(data, pos));
  ASSERT_TRUE(read);
  EXPECT_EQ(pos, data.size());
  EXPECT_EQ(read->start(), 1.5);
  EXPECT_EQ(read->end(), 4.25);
  EXPECT_EQ(read->df, -3.125);
  EXPECT_EQ(read->phase, 0.75);
  EXPECT_TRUE(read->dynamical);
  EXPECT_TRUE(read->is_complex());
  EXPECT_EQ(read->amp, 1.0f);
  EXPECT_EQ(read->to_string(), "MixExp");
  // The feature holds the frequency in steps of 1e-5 and the length, 4.25 - 1.5 = 2.75, in steps
  // of 1e-8. Start and phase are left out, so carriers that differ only in those have equal
  // features.
  EXPECT_EQ(read->feature, (EnvFeature{std::llround(-3.125 / 1e-5), std::llround(2.75 / 1e-8)}));

  std::size_t short_pos = 0;
  // 32 bytes hold the four doubles but not the flag, so the last read must fail instead of running
  // past the end.
  EXPECT_THROW(MixExp::deserialize(data.substr(0, 32), short_pos), std::runtime_error);
}

// The message is built from the text of the node that was asked, so a mix names its child while
// its carrier gives just its own name.
TEST(MixExp, RealSamplingIsRefusedWithTheNodeText) {
  WaveCache wc(1e-3);
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const auto mixed = std::make_shared<EnvMix>(g, 1.0, 0.0, true);
  EXPECT_EQ(message_of([&] { mixed->carrier()->real_time_func(wc, 0.0); }),
            "COMPLEX MixExp should not call real_time_func!");
  EXPECT_EQ(message_of([&] { mixed->real_time_func(wc, 0.0); }),
            "COMPLEX EnvMix(Gaussian) should not call real_time_func!");
}

// Covers how many samples a carrier takes from its length and when two carriers may use the same
// cached block. Blocks are compared by pointer, so equality means shared storage and not just
// equal values.
TEST(MixExp, CarrierCountAndSharedBlocks) {
  WaveCache wc(1e-3);
  const MixExp a(0.0123, 0.0723, 2.0, 0.5, true);     // 60 steps: 62 samples
  const MixExp b(7.0, 7.06, 2.0, 1.0, false);         // same frequency and length
  // The difference of 1e-7 is far below the 1e-5 quantum, so the features agree. Sharing on the
  // feature alone would hand c samples of a slightly wrong frequency.
  const MixExp c(7.0, 7.06, 2.0 + 1e-7, 1.0, false);  // same quanta, other frequency
  const auto own = a.complex_time_func(wc, 0.0);
  EXPECT_EQ(own.wave->size(), 62u);
  // The start 0.0123 falls between grid points, and the block begins at the one before it, 12
  // steps of 1e-3.
  EXPECT_DOUBLE_EQ(own.time, 0.012);
  // b starts on a grid point and has another phase and another dynamical flag, yet shares the
  // block: neither position nor phase enters the stored samples.
  EXPECT_EQ(b.complex_time_func(wc, 0.0).wave->wave, own.wave->wave);
  EXPECT_NE(c.complex_time_func(wc, 0.0).wave->wave, own.wave->wave);
  // A carrier asked for another count gets a block of exactly that length,
  // from the first sample it is given.
  const auto longer = a.carrier_wave(wc, 0.0, 0.011, 63);
  EXPECT_EQ(longer.wave->size(), 63u);
  EXPECT_EQ(longer.time, 0.011);
  EXPECT_NE(longer.wave->wave, own.wave->wave);
  EXPECT_EQ(a.carrier_wave(wc, 0.0, 0.011, 0).wave->size(), 0u);
  // Compared without tolerance: asking for 63 samples may only add one at the end, never change
  // the first 62.
  for (std::size_t i = 0; i < 62; ++i) {
    EXPECT_EQ((*longer.wave->wave)[i], (*own.wave->wave)[i]) << i;
  }
}

// The record is the kind byte alone; everything else is in the children, the envelope first and
// the carrier second. Swapping that order would break the reader, which resolves references by
// place.
TEST(EnvMix, RecordAndChildResolution) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const EnvMix mixed(g, 2.0, 0.1, false);
  const auto state = mixed.serialization_state();
  EXPECT_EQ(state.bytes, std::string(1, '\x0b'));
  ASSERT_EQ(state.children.size(), 2u);
  EXPECT_EQ(state.children[0], g.get());
  EXPECT_EQ(state.children[1], mixed.carrier().get());

  const EnvPtr carrier = std::make_shared<MixExp>(-0.03, 0.03, 2.0, 0.1, false);
  auto pending = std::make_shared<EnvMix>(PendingChild{});
  // Positions count from the whole node list, in which the mix itself is 0, so references 1 and 2
  // mean g and the carrier.
  const std::vector<EnvPtr> nodes{pending, g, carrier};
  EXPECT_EQ(pending->child_count(), 2u);
  const std::vector<SVIT> refs{1, 2};
  pending->set_deserialized_env_ptr(refs, nodes);
  EXPECT_EQ(pending->env(), g);
  EXPECT_EQ(EnvPtr(pending->carrier()), carrier);
}

// The same node is used for each bad list, so a refused link must leave it as it was for the next
// attempt.
TEST(EnvMix, ReaderRefusesBadReferences) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const EnvPtr carrier = std::make_shared<MixExp>(-0.03, 0.03, 2.0, 0.1, false);
  auto pending = std::make_shared<EnvMix>(PendingChild{});
  const std::vector<EnvPtr> nodes{pending, g, carrier};
  // With three nodes, {3, 2} has an envelope out of range, {1, 3} a carrier out of range, {1, 1} a
  // Gaussian as carrier, and {1} lacks the second reference.
  const std::vector<std::vector<SVIT>> bad{{3, 2}, {1, 3}, {1, 1}, {1}};
  for (const auto& refs : bad) {
    EXPECT_THROW(pending->check_children(refs, nodes), std::runtime_error);
    EXPECT_THROW(pending->set_deserialized_env_ptr(refs, nodes), std::runtime_error);
    // In {1, 3} the envelope reference is good by itself, so this fails if the first child is
    // stored before the second is checked.
    EXPECT_FALSE(pending->env());
  }
  const std::vector<SVIT> not_a_carrier{1, 1};
  EXPECT_EQ(message_of([&] { pending->set_deserialized_env_ptr(not_a_carrier, nodes); }),
            "Serialized EnvMix refers to node 1 as its carrier, which is not a MixExp.");
}

// Mixing goes beneath a product: the factor stays outside and its child becomes an EnvMix. The
// variant follows the factor's type, so a float factor stays float even over a complex mix.
TEST(Mix, KeepsTheProductVariantOfEachNode) {
  const EnvPtr drag = std::make_shared<GaussianDRAG>(0.0, 0.01, 1.0f, 0.5, 0.0, 0.0);
  const auto real = mix((*drag) * 0.5f, 1.0, 0.0, true);
  const auto* rp = dynamic_cast<const EnvProd<float>*>(real.get());
  ASSERT_NE(rp, nullptr);
  EXPECT_EQ(rp->amp, 0.5f);
  const auto* inner = dynamic_cast<const EnvMix*>(rp->env().get());
  ASSERT_NE(inner, nullptr);
  // Mixing wraps the original child by reference and makes no copy of it.
  EXPECT_EQ(inner->env(), drag);

  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const auto cplx = mix((*g) * cfloat(0.0f, 2.0f), 1.0, 0.0, true);
  const auto* cp = dynamic_cast<const EnvProd<cfloat>*>(cplx.get());
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp->amp, cfloat(0.0f, 2.0f));
}

// Mixing goes down through both sums to each leaf and keeps the nesting, so the outer sum still
// has two children, not three.
TEST(Mix, NestedSumStaysOneNestedChild) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  auto inner = std::make_shared<EnvSum>();
  inner->append(g);
  inner->append(g);
  auto outer = std::make_shared<EnvSum>();
  outer->append(inner);
  outer->append(g);
  const auto mixed = mix(outer, 1.0, 0.0, true);
  EXPECT_EQ(mixed->to_string(),
            "EnvSum(EnvSum(EnvMix(Gaussian), EnvMix(Gaussian)), EnvMix(Gaussian))");
  EXPECT_THROW(mix(nullptr, 1.0, 0.0, true), std::invalid_argument);
}

// The source is a sum of g and g shifted by 0.5, so mixing gives one EnvMix directly over g and
// one over a shift of g.
TEST(Mix, DeepCopyMakesNewCarriersOverSharedLeafCopies) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 0.01, 1.0f);
  const auto src = mix((*g) + ((*g) >> 0.5), 3.0, 0.25, false);
  const auto dup = src->copy();
  const auto& a = static_cast<const EnvSum&>(*dup).envs();
  const auto& m0 = dynamic_cast<const EnvMix&>(*a[0]);
  const auto& m1 = dynamic_cast<const EnvMix&>(*a[1]);
  const auto& s1 = dynamic_cast<const EnvShift&>(*m1.env());
  EXPECT_NE(m0.env(), g);
  EXPECT_EQ(m0.env(), s1.env());  // the leaf shared in the source stays shared
  const auto& src_mix = dynamic_cast<const EnvMix&>(*static_cast<const EnvSum&>(*src).envs()[1]);
  // Each copied mix needs a carrier of its own, but with the same frequency, phase and dynamical
  // flag as the source's.
  EXPECT_NE(m1.carrier(), src_mix.carrier());
  EXPECT_EQ(m1.carrier()->df, 3.0);
  EXPECT_EQ(m1.carrier()->phase, 0.25);
  EXPECT_FALSE(m1.carrier()->dynamical);
  // The carrier spans its own child, here the shifted one, so both ends lie 0.5 later than those
  // of g.
  EXPECT_EQ(m1.carrier()->start(), g->start() + 0.5);
  EXPECT_EQ(m1.carrier()->end(), g->end() + 0.5);
}

}  // namespace
}  // namespace ondulix
