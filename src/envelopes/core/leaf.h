// A leaf described once: its field list names every stored parameter in
// constructor order, with the check the constructor applies to it. From the
// list come the constructor checks, copy(), the record writer and reader,
// and in Python the constructor's arguments and the read-only properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "byte_io.h"
#include "checks.h"
#include "envelope.h"
#include "repr.h"
#include "types.h"

namespace ondulix {

// What a constructor requires of one parameter (see checks.h).
enum class Check : std::uint8_t { none, finite, non_negative, positive, finite_amp };

// One stored parameter: its name, where the leaf keeps it, its check, and
// whether Python reads it back as a property.
template <class C, class V>
struct Field {
  using Value = std::remove_cv_t<V>;
  const char* name;
  V C::*member;
  Check check;
  bool property;
};

// A parameter that Python sees as a constructor argument and a property.
template <class C, class V>
constexpr Field<C, V> field(const char* name, V C::*member, Check check = Check::none) {
  return {name, member, check, true};
}
// The same with the check in its name, so that a field list reads as a list:
// finite("t0", &Gaussian::t0).
template <Check C>
struct CheckedField {
  template <class O, class V>
  constexpr Field<O, V> operator()(const char* name, V O::*member) const {
    return field(name, member, C);
  }
};
inline constexpr CheckedField<Check::finite> finite{};
inline constexpr CheckedField<Check::non_negative> non_negative{};
inline constexpr CheckedField<Check::positive> positive{};
inline constexpr CheckedField<Check::finite_amp> amplitude{};

// A parameter that only the record holds.
template <class C, class V>
constexpr Field<C, V> record_only(const char* name, V C::*member, Check check = Check::none) {
  return {name, member, check, false};
}

namespace detail {

inline void put(RecordSink& out, double v) { out.f64(v); }
inline void put(RecordSink& out, float v) { out.f32(v); }
inline void put(RecordSink& out, bool v) { out.boolean(v); }
inline void put(RecordSink& out, std::int32_t v) { out.i32(v); }

// The record's bounds are checked for all the parameters at once before any is read.
template <class V>
V get(ByteReader& in) {
  constexpr const char* what = "a leaf parameter";
  if constexpr (std::is_same_v<V, double>) {
    return in.f64(what);
  } else if constexpr (std::is_same_v<V, float>) {
    return in.f32(what);
  } else if constexpr (std::is_same_v<V, bool>) {
    return in.boolean(what);
  } else {
    static_assert(std::is_same_v<V, std::int32_t>, "a field of a type records do not hold");
    return in.i32(what);
  }
}

// Bytes of one parameter in a record.
template <class V>
inline constexpr std::size_t kWireBytes = std::is_same_v<V, bool> ? 1 : sizeof(V);

void check(double value, Check check, const char* owner, const char* param);
void check(float value, Check check, const char* owner, const char* param);
inline void check(bool, Check, const char*, const char*) {}
inline void check(std::int32_t, Check, const char*, const char*) {}

}  // namespace detail

// What every leaf with a field list shares. `Derived` has a static fields()
// returning a tuple of Field in constructor order and, for its samples, a
// member template samples<T>(out, offset, first, count, dt) with T float or
// cfloat, which writes block samples [first, first + count) as
// real_samples and complex_samples say. A windowed leaf's samples<T> takes
// the samples on its edges as a last argument, and the leaf overrides
// edge_samples (a shape may leave the parameter names out of both
// declarations: they are those of real_samples and of edge_samples here). Its kClassDoc and
// kInitDoc are Python's docstrings of its class and of its constructor. Its source instantiates
// this base
// (`template class Leaf<...>;`), where samples<T> is defined; its header
// declares that instantiation extern.
template <class Derived, EnvType Kind>
class Leaf : public Envelope {
  static_assert(!is_composite(Kind), "the kind table gives a Leaf the role leaf or carrier");
  static_assert(kind_samples(Kind) != KindSamples::either,
                "the kind table says whether a Leaf samples real or complex");

 public:
  static constexpr EnvType kType = Kind;
  static constexpr const char* kName = kind_name(Kind);

  void real_samples(float* out, double offset, std::size_t first, std::size_t count, double dt,
                    const EdgeSamples& edges) const override {
    write<float>(out, offset, first, count, dt, edges);
  }
  void complex_samples(cfloat* out, double offset, std::size_t first, std::size_t count, double dt,
                       const EdgeSamples& edges) const override {
    write<cfloat>(out, offset, first, count, dt, edges);
  }

  EnvPtr copy() const override {
    return std::apply(
        [this](const auto&... f) { return std::make_shared<Derived>(derived().*(f.member)...); },
        Derived::fields());
  }

  void write_record(RecordSink& out) const override {
    out.tag(kType);
    std::apply([&](const auto&... f) { (detail::put(out, derived().*(f.member)), ...); },
               Derived::fields());
  }

  void append_description(std::string& out) const override {
    out += kName;
    out += '(';
    bool first = true;
    std::apply(
        [&](const auto&... f) {
          const auto one = [&](const auto& field) {
            if (!field.property) return;
            if (!first) out += ", ";
            first = false;
            out += field.name;
            out += '=';
            append_value(out, derived().*(field.member));
          };
          (one(f), ...);
        },
        Derived::fields());
    out += ')';
  }

  // Bytes of a record after its tag byte.
  static constexpr std::size_t record_bytes() {
    return std::apply(
        [](const auto&... f) {
          return (std::size_t{0} + ... +
                  detail::kWireBytes<typename std::decay_t<decltype(f)>::Value>);
        },
        Derived::fields());
  }

  // Reads the record after its tag byte and builds the leaf by its constructor.
  static EnvPtr deserialize(std::string_view data, std::size_t& pos) {
    ByteReader in(data, pos);
    if (record_bytes() > in.remaining()) {
      in.need(record_bytes(), (std::string("a ") + kName + " record").c_str());
    }
    return std::apply(
        [&](const auto&... f) {
          // A braced list reads the parameters in their order.
          std::tuple<typename std::decay_t<decltype(f)>::Value...> values{
              detail::get<typename std::decay_t<decltype(f)>::Value>(in)...};
          return std::apply(
              [](const auto&... v) -> EnvPtr { return std::make_shared<Derived>(v...); }, values);
        },
        Derived::fields());
  }

 protected:
  // Real or complex as the kind table says.
  Leaf(double start, double end, float amp, EnvFeature feature)
      : Envelope(kType, kName, start, end, kind_samples(Kind) == KindSamples::complex, amp,
                 std::move(feature)) {}

  // The constructor's checks, parameter by parameter in field order; called
  // at the end of the derived constructor, once every member is set.
  void check_fields() const {
    std::apply(
        [this](const auto&... f) {
          (detail::check(derived().*(f.member), f.check, kName, f.name), ...);
        },
        Derived::fields());
  }

 private:
  const Derived& derived() const { return static_cast<const Derived&>(*this); }

  // The derived leaf's samples, with the edges when it takes them; a leaf
  // without samples of this type refuses as the base does.
  template <class T>
  void write(T* out, double offset, std::size_t first, std::size_t count, double dt,
             const EdgeSamples& edges) const {
    if constexpr (requires {
                    derived().template samples<T>(out, offset, first, count, dt, edges);
                  }) {
      derived().template samples<T>(out, offset, first, count, dt, edges);
    } else if constexpr (requires {
                           derived().template samples<T>(out, offset, first, count, dt);
                         }) {
      derived().template samples<T>(out, offset, first, count, dt);
    } else if constexpr (std::is_same_v<T, float>) {
      Envelope::real_samples(out, offset, first, count, dt, edges);
    } else {
      Envelope::complex_samples(out, offset, first, count, dt, edges);
    }
  }
};

}  // namespace ondulix
