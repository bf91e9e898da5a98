// The kind table and what is read from it; only what names a kind includes
// it, the rest takes vocabulary.h.
#pragma once

#include <cstdint>

#include "vocabulary.h"

namespace ondulix {

// The kind table: every node class with its tag, its role and its samples.
// The tags are part of the serialized format; a new kind takes the next free
// one, whatever its role (the role, not the tag, says what a node is). The
// class's static deserialize() reads its record after the tag byte. This
// line is all that a new shape registers: the module's class, its exports
// and the stub's narrowed decodes follow from it. X(kind, tag, role, samples):
// - leaf: a shape, which samples itself and whose constructor checks its
//   parameters (a Leaf with a field list, or Custom);
// - carrier: a leaf that only mix() builds, which checks its numbers itself;
// - composite: a node over children, which a walk of the tree opens;
// - samples: real or complex for every node of the kind, or either.
#define ONDULIX_ENV_KINDS(X)         \
  X(Gaussian, 0, leaf, real)         \
  X(GaussianDRAG, 1, leaf, complex)  \
  X(CosineDRAG, 2, leaf, complex)    \
  X(Triangle, 3, leaf, real)         \
  X(Rect, 4, leaf, real)             \
  X(Flattop, 5, leaf, real)          \
  X(RippleRect, 6, leaf, real)       \
  X(PowerSineCosine, 7, leaf, real)  \
  X(GaussianXPower, 8, leaf, real)   \
  X(Custom, 9, leaf, either)         \
  X(MixExp, 10, carrier, complex)    \
  X(EnvMix, 11, composite, complex)  \
  X(EnvShift, 12, composite, either) \
  X(EnvProd, 13, composite, either)  \
  X(EnvSum, 14, composite, either)

// Kind tag of every node.
enum class EnvType : std::uint8_t {
#define ONDULIX_KIND_TAG(kind, tag, role, samples) kind = tag,
  ONDULIX_ENV_KINDS(ONDULIX_KIND_TAG)
#undef ONDULIX_KIND_TAG
};

// What a kind is, and what its nodes sample, as the kind table says.
enum class KindRole : std::uint8_t { leaf, carrier, composite };
enum class KindSamples : std::uint8_t { real, complex, either };

// A kind's row of the kind table; a tag of no kind has an empty name.
struct KindRow {
  const char* name;
  KindRole role;
  KindSamples samples;
};

constexpr KindRow kind_row(EnvType type) {
  switch (type) {
#define ONDULIX_KIND_ROW(kind, tag, role, samples) \
  case EnvType::kind:                              \
    return {#kind, KindRole::role, KindSamples::samples};
    ONDULIX_ENV_KINDS(ONDULIX_KIND_ROW)
#undef ONDULIX_KIND_ROW
  }
  return {"", KindRole::leaf, KindSamples::either};
}

// The class name of a kind, as the kind table spells it.
constexpr const char* kind_name(EnvType type) { return kind_row(type).name; }
constexpr KindRole kind_role(EnvType type) { return kind_row(type).role; }
// Whether nodes of this kind have children.
constexpr bool is_composite(EnvType type) { return kind_role(type) == KindRole::composite; }
// Whether a kind's nodes all sample real, all complex, or either.
constexpr KindSamples kind_samples(EnvType type) { return kind_row(type).samples; }

}  // namespace ondulix
