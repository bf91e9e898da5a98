// What Python cannot see of the shapes: their serialized records, complex
// sampling of the real shapes, real sampling of the complex ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "envelopes/envelopes.h"
#include "support/leaf_examples.h"

namespace {

using namespace ondulix;

// Little-endian images, built byte by byte.
struct Bytes {
  std::string s;
  Bytes& u8(std::uint8_t v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // Writes the low n bytes of v, lowest first: le(2, 8) gives 02 and then seven 00 bytes. n must
  // not pass 8, as a shift by 64 bits or more is undefined.
  Bytes& le(std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& f64(double v) {
    // The bits are copied into an integer and then shifted out, so the image does not depend on
    // the byte order of the machine: f64(1) is six 00 bytes, F0, 3F.
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return le(b, 8);
  }
  Bytes& f32(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return le(b, 4);
  }
  Bytes& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
};

WavePtr<float> floats(std::initializer_list<float> v) { return std::make_shared<Wave<float>>(v); }

}  // namespace

// The shapes' examples, kept here; a new shape's go with its own tests.
namespace ondulix::examples {

// The empty type_identity argument only selects the overload, so code that knows just a type can
// fetch its examples without building the shape first.
std::vector<LeafExample> examples_of(std::type_identity<Gaussian>) {
  // The name must be the class name as the kind table and the truncation message spell it, since
  // ShortRecordNamesItsLeaf compares both. Size: 1 + 8 + 8 + 4 = 21.
  return {{"Gaussian", [] { return std::make_shared<Gaussian>(1, 2, 0.5f); }, Gaussian::deserialize,
           21}};
}
std::vector<LeafExample> examples_of(std::type_identity<GaussianDRAG>) {
  return {{"GaussianDRAG",
           [] { return std::make_shared<GaussianDRAG>(1, 2, 0.5f, 0.3, 0.01, 0.7); },
           GaussianDRAG::deserialize, 45}};
}
std::vector<LeafExample> examples_of(std::type_identity<CosineDRAG>) {
  return {{"CosineDRAG", [] { return std::make_shared<CosineDRAG>(1, 2, 0.5f, 0.3, 0.01, 0.7); },
           CosineDRAG::deserialize, 45}};
}
std::vector<LeafExample> examples_of(std::type_identity<Triangle>) {
  // The bool adds one byte to the 21 of tag, two doubles and a float.
  return {{"Triangle", [] { return std::make_shared<Triangle>(1, 2, 0.5f, true); },
           Triangle::deserialize, 22}};
}
std::vector<LeafExample> examples_of(std::type_identity<Rect>) {
  return {{"Rect", [] { return std::make_shared<Rect>(1, 2, 0.5f); }, Rect::deserialize, 21}};
}
std::vector<LeafExample> examples_of(std::type_identity<Flattop>) {
  return {{"Flattop", [] { return std::make_shared<Flattop>(1, 2, 0.3, 0.4, 0.5f); },
           Flattop::deserialize, 37}};
}
std::vector<LeafExample> examples_of(std::type_identity<RippleRect>) {
  return {{"RippleRect",
           [] { return std::make_shared<RippleRect>(1, 2, 0.5f, 0.3, 0.1, 0.2, 0.3, 0.4); },
           RippleRect::deserialize, 61}};
}
std::vector<LeafExample> examples_of(std::type_identity<PowerSineCosine>) {
  // 21 bytes as for Gaussian, then two int32 and two doubles: 21 + 8 + 16 = 45.
  return {{"PowerSineCosine",
           [] { return std::make_shared<PowerSineCosine>(1, 2, 0.5f, 3, -2, 1.5, 0.25); },
           PowerSineCosine::deserialize, 45}};
}
std::vector<LeafExample> examples_of(std::type_identity<GaussianXPower>) {
  return {{"GaussianXPower", [] { return std::make_shared<GaussianXPower>(1, 2, 0.5f, -3); },
           GaussianXPower::deserialize, 25}};
}
std::vector<LeafExample> examples_of(std::type_identity<Custom>) {
  // A Custom record has a fixed head of 26 bytes: tag 1, two doubles 16, a real/complex flag 1 and
  // a sample count 8. The samples follow, 4 bytes each when real and 8 when complex, so these come
  // to 38 and 50.
  return {{"Custom real",
           [] {
             return std::make_shared<Custom>(1.5, 0.25, floats({1, -2, 3}));
           },
           Custom::deserialize, 26 + 4 * 3},
          {"Custom complex",
           [] {
             return std::make_shared<Custom>(
                 1.5, 0.25, std::make_shared<Wave<cfloat>>(Wave<cfloat>{{1, 2}, {3, 4}, {5, 6}}));
           },
           Custom::deserialize, 26 + 8 * 3}};
}

// The role column of each kind is pasted onto the macro name, which picks one of these three: a
// leaf becomes a call of add, a carrier or a composite expands to nothing. A new role needs a
// macro of its own here or the expansion does not compile.
#define ONDULIX_EXAMPLES_leaf(kind) add(examples_of(std::type_identity<kind>{}));
#define ONDULIX_EXAMPLES_carrier(kind)
#define ONDULIX_EXAMPLES_composite(kind)
#define ONDULIX_EXAMPLES(kind, tag, role, samples) ONDULIX_EXAMPLES_##role(kind)

const std::vector<LeafExample>& leaves() {
  // Built on the first call and kept until the program ends, so the reference returned stays valid
  // for every test.
  static const std::vector<LeafExample> all = [] {
    std::vector<LeafExample> out;
    // The macro expands to calls of this very name, so renaming the lambda means changing
    // ONDULIX_EXAMPLES_leaf as well.
    const auto add = [&out](const std::vector<LeafExample>& rows) {
      out.insert(out.end(), rows.begin(), rows.end());
    };
    ONDULIX_ENV_KINDS(ONDULIX_EXAMPLES)
    return out;
  }();
  return all;
}

}  // namespace ondulix::examples

namespace {

using ondulix::examples::LeafExample;
using ondulix::examples::leaves;

// The constructor of a leaf with a field list runs every field's check: each
// checked field in turn set to NaN, the rest as in the leaf's example, is
// refused naming the class and the field.
template <class T>
void expect_fields_checked() {
  // A leaf without a static fields() compiles to an empty body and is passed over.
  if constexpr (requires { T::fields(); }) {
    // make() returns the base pointer, and the members read below belong to T, hence the cast.
    // Only the first example of a leaf is used.
    const auto example = std::dynamic_pointer_cast<const T>(
        examples::examples_of(std::type_identity<T>{}).front().make());
    ASSERT_TRUE(example) << T::kName;
    // Copies each field through its member pointer into a tuple in the order of fields(). The same
    // tuple later serves as the argument list, so fields() must keep the order of the
    // constructor's parameters.
    const auto values = std::apply(
        [&](const auto&... f) { return std::tuple{example.get()->*(f.member)...}; }, T::fields());
    const auto each_field = [&]<std::size_t... I>(std::index_sequence<I...>) {
      // J travels as a type because std::get and if constexpr need it at compile time; the fields
      // differ in type, so a run-time loop could not do this.
      const auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        const auto& field = std::get<J>(T::fields());
        using V = typename std::decay_t<decltype(field)>::Value;
        // Only floating-point fields can hold NaN; integers and bools are left out.
        if constexpr (std::is_floating_point_v<V>) {
          // Leaves the lambda for this one field; the fold below goes on with the next.
          if (field.check == Check::none) return;
          // A fresh copy for each field, so exactly one value is bad and the message can be tied
          // to it.
          auto bad = values;
          std::get<J>(bad) = std::numeric_limits<V>::quiet_NaN();
          const std::string named = std::string(T::kName) + " " + field.name;
          try {
            std::apply([](const auto&... v) { return std::make_shared<T>(v...); }, bad);
            ADD_FAILURE() << named << " = NaN was taken: the constructor skips check_fields()";
          } catch (const std::invalid_argument& e) {
            // rfind with position 0 can match only at the start, so this is a prefix test: what()
            // must begin with the class name, a space and the field name.
            EXPECT_EQ(std::string(e.what()).rfind(named, 0), 0u) << e.what();
          }
        }
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    };
    each_field(std::make_index_sequence<std::tuple_size_v<decltype(T::fields())>>());
  }
}

#define ONDULIX_CHECKED_leaf(kind) expect_fields_checked<kind>();
#define ONDULIX_CHECKED_carrier(kind)
#define ONDULIX_CHECKED_composite(kind)
#define ONDULIX_CHECKED(kind, tag, role, samples) ONDULIX_CHECKED_##role(kind)

// Expands to one call per leaf kind. A failed ASSERT inside returns from that call alone, so the
// remaining kinds are still checked.
TEST(ShapeRecords, EveryLeafConstructorChecksItsFields){ONDULIX_ENV_KINDS(ONDULIX_CHECKED)}

TEST(ShapeRecords, RoundTripThroughTheReaderRebuildsTheSameLeaf) {
  for (const auto& leaf : leaves()) {
    const EnvPtr env = leaf.make();
    const std::string bytes = env->serialization_state().bytes;
    // Fatal on a mismatch, because the steps below index and cut the record by its size.
    ASSERT_EQ(bytes.size(), leaf.record_size) << leaf.name;
    EXPECT_EQ(static_cast<EnvType>(bytes[0]), env->env_type()) << leaf.name;
    EXPECT_TRUE(env->serialization_state().children.empty()) << leaf.name;

    // Readers start after the tag byte, which the caller has already used to choose them, and must
    // leave pos just past the record.
    std::size_t pos = 1;
    const EnvPtr back = leaf.read(bytes, pos);
    EXPECT_EQ(pos, bytes.size()) << leaf.name;
    EXPECT_EQ(back->serialization_state().bytes, bytes) << leaf.name;
    const auto& a = dynamic_cast<const Envelope&>(*env);
    const auto& b = dynamic_cast<const Envelope&>(*back);
    EXPECT_EQ(b.to_string(), a.to_string()) << leaf.name;
    EXPECT_EQ(b.feature, a.feature) << leaf.name;
    EXPECT_EQ(b.start(), a.start()) << leaf.name;
    EXPECT_EQ(b.end(), a.end()) << leaf.name;

    // Every shorter record is refused, never read past its end.
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      // The reader takes the position by reference, so each cut starts from a new one. Cuts begin
      // at 1 because position 1 must not lie beyond the data; a 21-byte record is tried at lengths
      // 1 to 20.
      std::size_t p = 1;
      EXPECT_THROW(leaf.read(bytes.substr(0, cut), p), std::runtime_error) << leaf.name;
    }
  }
}

// A fixed-size record too short by one byte is refused naming its class, and
// the kind table spells each class name as the class does.
TEST(ShapeRecords, ShortRecordNamesItsLeaf) {
  for (const auto& leaf : leaves()) {
    const EnvPtr env = leaf.make();
    // Custom's two examples are named "Custom real" and "Custom complex", which are not class
    // names, and its record has no fixed size, so only its entry in the kind table is compared.
    const bool custom = env->env_type() == EnvType::Custom;
    EXPECT_STREQ(kind_name(env->env_type()), custom ? "Custom" : leaf.name);
    if (custom) continue;
    const std::string bytes = env->serialization_state().bytes;
    std::size_t pos = 1;
    try {
      leaf.read(bytes.substr(0, bytes.size() - 1), pos);
      ADD_FAILURE() << leaf.name << " read a short record";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Serialized envelope is truncated: a ") +
                                           leaf.name + " record runs past the end of the data.");
    }
  }
}

// The kind table says which leaves sample real and which complex.
TEST(ShapeRecords, EveryLeafSamplesAsTheKindTableSays) {
  for (const auto& leaf : leaves()) {
    const EnvPtr env = leaf.make();
    const KindSamples samples = kind_samples(env->env_type());
    // Such a kind leaves the choice to the instance, so the table gives nothing to compare.
    if (samples == KindSamples::either) continue;
    EXPECT_EQ(env->is_complex(), samples == KindSamples::complex) << leaf.name;
  }
}

TEST(ShapeRecords, CopyIsANewEqualLeaf) {
  for (const auto& leaf : leaves()) {
    const EnvPtr env = leaf.make();
    const EnvPtr copy = env->copy();
    EXPECT_NE(copy.get(), env.get()) << leaf.name;
    EXPECT_EQ(copy->serialization_state().bytes, env->serialization_state().bytes) << leaf.name;
  }
}

// Pins the bytes against images written by hand. The round trip alone would still pass if writer
// and reader changed their layout together, which would make stored records unreadable.
TEST(ShapeRecords, FieldLayouts) {
  EXPECT_EQ(Flattop(1, 2, 0.3, 0.4, 0.5f).serialization_state().bytes,
            Bytes{}.u8(5).f64(1).f64(2).f64(0.3).f64(0.4).f32(0.5f).s);
  EXPECT_EQ(PowerSineCosine(1, 2, 0.5f, 3, -2, 1.5, 0.25).serialization_state().bytes,
            Bytes{}.u8(7).f64(1).f64(2).f32(0.5f).i32(3).i32(-2).f64(1.5).f64(0.25).s);
  EXPECT_EQ(Triangle(1, 2, 0.5f, true).serialization_state().bytes,
            Bytes{}.u8(3).f64(1).f64(2).f32(0.5f).u8(1).s);
  EXPECT_EQ(CosineDRAG(1, 2, 0.5f, 0.3, 0.01, 0.7).serialization_state().bytes,
            Bytes{}.u8(2).f64(1).f64(2).f32(0.5f).f64(0.3).f64(0.01).f64(0.7).s);
  EXPECT_EQ(RippleRect(1, 2, 0.5f, 0.3, 0.1, 0.2, 0.3, 0.4).serialization_state().bytes,
            Bytes{}.u8(6).f64(1).f64(2).f32(0.5f).f64(0.3).f64(0.1).f64(0.2).f64(0.3).f64(0.4).s);
  // Flag 0 marks real samples and the count takes eight bytes: 1 + 8 + 8 + 1 + 8 + 2 * 4 = 34
  // bytes in all.
  EXPECT_EQ(Custom(1.5, 0.25, floats({1, -2})).serialization_state().bytes,
            Bytes{}.u8(9).f64(1.5).f64(0.25).u8(0).le(2, 8).f32(1).f32(-2).s);
}

TEST(ShapeRecords, TriangleFallIsTrueForAnyNonZeroByte) {
  std::string bytes = Triangle(1, 2, 0.5f, true).serialization_state().bytes;
  // Offset 21 is the last byte of the record, after the tag (1), two doubles (16) and a float (4).
  // The writer stores 1 there for true.
  bytes[21] = 7;
  std::size_t pos = 1;
  EXPECT_TRUE(std::dynamic_pointer_cast<Triangle>(Triangle::deserialize(bytes, pos))->fall);
}

TEST(ShapeRecords, CustomCountLargerThanTheDataIsRefusedBeforeAllocating) {
  // A count of 2^61 samples would need 8 EiB; the reader must say the record
  // is truncated instead of trying to allocate it.
  for (const std::uint8_t flag : {0, 1}) {
    // With flag 1 a sample takes 8 bytes, and 2^61 * 8 wraps to 0 in 64 bits, so a bound found by
    // multiplying would let this count pass. Only two floats of data follow.
    const std::string bytes =
        Bytes{}.u8(9).f64(0).f64(1).u8(flag).le(std::uint64_t{1} << 61, 8).f32(1).f32(2).s;
    std::size_t pos = 1;
    try {
      Custom::deserialize(bytes, pos);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
    }
  }
}

TEST(ShapeRecords, CustomReaderAppliesTheConstructorChecks) {
  // An empty record, a zero dt and a NaN dt. NaN compares false with everything, so a test of the
  // form dt <= 0 would miss the last one.
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {Bytes{}.u8(9).f64(0).f64(1).u8(0).le(0, 8).s, "Custom envelope data must not be empty."},
      {Bytes{}.u8(9).f64(0).f64(0).u8(0).le(1, 8).f32(1).s, "Custom envelope dt must be positive."},
      {Bytes{}.u8(9).f64(0).f64(std::nan("")).u8(1).le(1, 8).f32(1).f32(0).s,
       "Custom envelope dt must be positive."},
  };
  for (const auto& c : cases) {
    std::size_t pos = 1;
    try {
      Custom::deserialize(c.bytes, pos);
      FAIL() << "no error for " << c.message;
    } catch (const std::runtime_error& e) {
      // Only runtime_error is caught: an invalid_argument is a logic_error, would escape and fail
      // the test. Callers of the reader thus have one type to handle.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(RealSampling, ComplexModelsOfRealShapesHaveZeroImaginaryParts) {
  for (const auto& leaf : leaves()) {
    const EnvPtr env = leaf.make();
    // Complex shapes have no real samples to compare with; ComplexShapesRefuseRealSampling covers
    // them.
    if (env->is_complex()) continue;
    const auto& e = dynamic_cast<const Envelope&>(*env);
    const auto re = e.real_model(0.125, 40, 0.1);
    const auto cx = e.complex_model(0.125, 40, 0.1);
    ASSERT_EQ(cx->size(), re->size()) << leaf.name;
    for (std::size_t i = 0; i < re->size(); ++i) {
      // Exact equality, so the complex path may not round differently from the real one.
      EXPECT_EQ((*cx)[i].real(), (*re)[i]) << leaf.name << " " << i;
      EXPECT_EQ((*cx)[i].imag(), 0.0f) << leaf.name << " " << i;
    }
  }
}

// Block samples are computed from their index alone: any range of a block,
// written by itself, is that slice of the whole block, bit for bit.
TEST(RangeSampling, RangesOfEveryLeafAreSlicesOfItsBlock) {
  // The offset is no multiple of dt, and 5000 steps of 0.013 span 65 time units, far past the end
  // of the short examples.
  const double offset = 0.0371;
  const double dt = 0.013;
  const std::size_t count = 5000;
  for (const auto& leaf : leaves()) {
    const EnvPtr env = leaf.make();
    const auto& e = dynamic_cast<const Envelope&>(*env);
    // The edges are found once for the whole block and handed to every range. Their indices count
    // from the start of the block, not from the start of the range.
    const EdgeSamples edges = e.edge_samples(offset, count, dt, 0.0);
    const auto whole = e.complex_model(offset, count, dt);
    // Pairs of first index and length, each within the 5000 samples: single samples at both ends,
    // all but the first, an empty range and stretches starting at odd places.
    for (const auto& [first, n] : {std::pair<std::size_t, std::size_t>{0, 1},
                                   {1, 4999},
                                   {2500, 17},
                                   {4999, 1},
                                   {123, 0},
                                   {777, 3333}}) {
      std::vector<cfloat> part(n);
      e.complex_samples(part.data(), offset, first, n, dt, edges);
      // Comparing bytes also tells -0.0 from 0.0, which == would not.
      EXPECT_EQ(std::memcmp(part.data(), whole->data() + first, n * sizeof(cfloat)), 0)
          << leaf.name << " " << first << " " << n;
    }
  }
}

// Where Rect and Flattop write fills, the samples are those of their formula
// taken sample by sample.
TEST(RangeSampling, FilledStretchesAreTheFormulaSampleBySample) {
  const double dt = 0.5;
  const std::size_t count = 4000;
  // On the grid, halfway between samples, a hair off the grid and almost a full step. With dt =
  // 0.5 the product i * dt is exact.
  for (const double offset : {0.0, 0.25, 1e-9, 0.4999999}) {
    for (const double tlen : {0.0, 0.5, 3.0, 1234.5, 1999.75}) {
      const Rect rect(0.0, tlen, 1.0f);
      const EdgeSamples on = rect.edge_samples(offset, count, dt, 0.0);
      const auto got = rect.real_model(offset, count, dt);
      for (std::size_t i = 0; i < count; ++i) {
        const auto k = static_cast<std::int64_t>(i);
        // A sample that edge_samples places on an edge takes the edge's exact time, so rounding in
        // i * dt - offset cannot move it to the other side.
        const double x = k == on.start ? 0.0
                         : k == on.end ? tlen
                                       : static_cast<double>(i) * dt - offset;
        // The start is inside and the end outside. For tlen 3 and offset 0, samples 0 to 5 are 1
        // and sample 6, at x = 3, is 0.
        const float want = x >= 0 && x < tlen ? 1.0f : 0.0f;
        ASSERT_EQ((*got)[i], want) << offset << " " << tlen << " " << i;
      }
      for (const double w : {0.0, 0.5, 7.0}) {
        // The two edge widths differ unless w is 0, so exchanging them would show.
        const Flattop top(0.0, tlen, w, 0.5 * w, 1.0f);
        const EdgeSamples edges = top.edge_samples(offset, count, dt, 0.0);
        const auto samples = top.real_model(offset, count, dt);
        // Centres of the rising and falling edges on the block's time axis: tlen 3, w 0.5 and
        // offset 0 give a = 1.5 and b = 4.5.
        const double a = 3.0 * w + offset;
        const double b = tlen + a;
        const auto side = [](double u, double width) {
          // Width 0 makes the factor infinite and erf a hard step of -1 or 1. At u = 0 that would
          // be 0 * infinity, a NaN, so the centre is given as 0 directly.
          return u == 0.0 ? 0.0 : std::erf(u * (1.6651092223153954 / width));
        };
        for (std::size_t i = 0; i < count; ++i) {
          const auto k = static_cast<std::int64_t>(i);
          const double tau = k == edges.start ? a
                             : k == edges.end ? b
                                              : static_cast<double>(i) * dt;
          // Between sharp edges this is (1 - (-1)) * 0.5 = 1, before them (1 - 1) * 0.5 = 0, and
          // on the rising edge of a nonempty pulse (1 - 0) * 0.5 = 0.5. The bits are compared, so
          // the order of operations matters.
          const auto want = static_cast<float>((side(b - tau, 0.5 * w) - side(a - tau, w)) * 0.5);
          ASSERT_EQ(std::memcmp(&(*samples)[i], &want, sizeof want), 0)
              << offset << " " << tlen << " " << w << " " << i;
        }
      }
    }
  }
}

TEST(RealSampling, ComplexShapesRefuseRealSampling) {
  const struct {
    EnvPtr env;
    const char* message;
  } cases[] = {
      {std::make_shared<GaussianDRAG>(0, 1, 1.0f, 0.1, 0.0, 0.0), "NOT implemented."},
      {std::make_shared<CosineDRAG>(0, 1, 1.0f, 0.1, 0.0, 0.0), "NOT implemented."},
      {std::make_shared<Custom>(0, 1, std::make_shared<Wave<cfloat>>(2)),
       "Custom envelope with complex data does not support real_model."},
  };
  for (const auto& c : cases) {
    // A new cache per case, so none can find a block left by another.
    WaveCache wc(0.1);
    try {
      c.env->real_time_func(wc, 0.0);
      FAIL() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
