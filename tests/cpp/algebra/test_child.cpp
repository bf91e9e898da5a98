// The one walk of a node's children: what each kind of the kind table lists,
// against what its record names, and a sum's runs named without their nodes;
// deep copies that copy each shared node once.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <numeric>
#include <vector>

#include "envelopes/envelopes.h"

namespace ondulix {
namespace {

// A node of `kind` as the reader makes it, linked to the nodes at positions
// 0, 1, ... of `named`, which is what its record names, in that order.
struct Linked {
  EnvPtr node;
  // Holds a second reference to each child for as long as the example lives, which is why the
  // sole-owner check below expects false.
  std::vector<EnvPtr> named;
};

// Builds each composite with a PendingChild and links it afterwards, as a reader must, since a
// record names its children only by position. Leaf and carrier kinds give an empty list.
std::vector<Linked> linked_nodes(EnvType kind) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 0.5f);
  const EnvPtr h = std::make_shared<Gaussian>(2.0, 1.0, 0.25f);
  // The second child of an EnvMix must be a MixExp, so one is borrowed from a real mix of g.
  const EnvPtr carrier = std::static_pointer_cast<EnvMix>(mix(g, 0.1, 0.0, false))->carrier();
  std::vector<Linked> out;
  switch (kind) {
    case EnvType::EnvShift:
      out.push_back({std::make_shared<EnvShift>(PendingChild{}, 1.5), {g}});
      break;
    case EnvType::EnvProd:
      out.push_back({std::make_shared<EnvProd<float>>(PendingChild{}, 2.0f), {g}});
      out.push_back({std::make_shared<EnvProd<cfloat>>(PendingChild{}, cfloat(0, 1)), {h}});
      break;
    case EnvType::EnvMix:
      out.push_back({std::make_shared<EnvMix>(PendingChild{}), {g, carrier}});
      break;
    case EnvType::EnvSum:
      // h appears twice around g, so a walk that dropped repeats or changed the order would fail
      // the comparison.
      out.push_back({std::make_shared<EnvSum>(PendingChild{}, 3), {h, g, h}});
      break;
    default:
      break;
  }
  // Position k refers to named[k], so the sum resolves 0, 1, 2 to h, g, h.
  for (auto& [node, named] : out) {
    std::vector<SVIT> positions(named.size());
    std::iota(positions.begin(), positions.end(), SVIT{0});
    node->set_deserialized_env_ptr(positions, named);
  }
  return out;
}

// Checks one row of the kind table. A composite kind added to the table without an example in
// linked_nodes fails here rather than being passed over.
void expect_children(EnvType kind, KindRole role) {
  const std::vector<Linked> linked = linked_nodes(kind);
  if (role != KindRole::composite) {
    EXPECT_TRUE(linked.empty()) << kind_name(kind);
    return;
  }
  ASSERT_FALSE(linked.empty()) << "no example of " << kind_name(kind);
  for (const auto& [node, named] : linked) {
    // A kind marked either has its sample type settled per node, as a product does by its float or
    // cfloat factor, so the table gives nothing to compare with.
    if (kind_samples(kind) != KindSamples::either) {
      EXPECT_EQ(node->is_complex(), kind_samples(kind) == KindSamples::complex) << kind_name(kind);
    }
    std::vector<ChildRef> children;
    node->children(children);
    ASSERT_EQ(children.size(), named.size()) << kind_name(kind);
    EXPECT_EQ(node->child_count(), named.size()) << kind_name(kind);
    for (std::size_t k = 0; k < named.size(); ++k) {
      EXPECT_EQ(children[k].node(), named[k].get()) << kind_name(kind) << " child " << k;
      // A child is named either by node() or by run(); these examples were linked from plain
      // nodes, so no entry may name a run.
      EXPECT_EQ(children[k].run(), nullptr) << kind_name(kind);
      EXPECT_FALSE(children[k].sole_owner()) << kind_name(kind);  // `named` holds it too
    }
  }
}

// The macro expands to one expect_children call per row of the kind table, so the test follows the
// table by itself.
TEST(Children, EveryKindListsWhatItsRecordNamesInOrder) {
#define ONDULIX_EXPECT_CHILDREN(kind, tag, role, samples) \
  expect_children(EnvType::kind, KindRole::role);
  ONDULIX_ENV_KINDS(ONDULIX_EXPECT_CHILDREN)
#undef ONDULIX_EXPECT_CHILDREN
  std::vector<ChildRef> children;
  // children() appends to the caller's vector, and a leaf leaves it empty.
  Gaussian(0.0, 1.0, 0.5f).children(children);
  EXPECT_TRUE(children.empty());
}

// Appends a lone node, a run of three and a shared node, then expects one entry per append, in
// that order.
TEST(Children, SumsNameTheirRunsWithoutMakingTheirNodesAndSayWhoOwnsAChild) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 0.5f);
  EnvSum sum;
  sum.append(std::make_shared<EnvShift>(g, 1.0));  // the sum owns it alone
  const std::vector<double> dt{1.0, 2.0, 3.0};
  // Three time shifts of g held as one run, which counts as three children but is listed as one
  // entry.
  const RunPtr run = copied_run(g, dt, "test");
  sum.append(run);
  sum.append(g);
  std::vector<ChildRef> children;
  sum.children(children);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[0].node(), sum.segments()[0].child.get());
  EXPECT_TRUE(children[0].sole_owner());
  EXPECT_EQ(children[1].run(), run.get());
  EXPECT_EQ(children[1].node(), nullptr);
  EXPECT_EQ(children[2].node(), g.get());
  EXPECT_FALSE(children[2].sole_owner());
  // Must come after the walk: it shows that listing the children did not make the run build its
  // nodes.
  EXPECT_FALSE(run->has_nodes());
  // The count goes by children, not entries: 1 + 3 + 1 = 5, although children() listed 3.
  EXPECT_EQ(1 + run->size() + 1, sum.child_count());
}

// The source is a sum of p, p and g shifted by 1, where p is 2 g. The leaf is thus reached by
// three paths and p by two, and the copy must keep that sharing while having no node in common
// with the source.
TEST(DeepCopy, EachSharedNodeCopiedOnce) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 0.5f);
  const EnvPtr p = (*g) * 2.0f;
  const EnvPtr s = (*p) + p;
  (*s) += (*g) >> 1.0;
  const auto copy = std::dynamic_pointer_cast<EnvSum>(s->copy());
  ASSERT_TRUE(copy);
  ASSERT_NE(copy.get(), s.get());
  ASSERT_EQ(copy->envs().size(), 3u);
  const auto p0 = std::dynamic_pointer_cast<EnvProd<float>>(copy->envs()[0]);
  const auto p1 = std::dynamic_pointer_cast<EnvProd<float>>(copy->envs()[1]);
  const auto sh = std::dynamic_pointer_cast<EnvShift>(copy->envs()[2]);
  ASSERT_TRUE(p0 && p1 && sh);
  EXPECT_EQ(p0, p1);  // a shared composite is copied once
  // Equal pointers within the copy would also result from not copying at all, so the copy is
  // compared with the source too.
  EXPECT_NE(p0, p);
  EXPECT_EQ(p0->env(), p1->env());  // one copy of the shared leaf
  EXPECT_EQ(p0->env(), sh->env());
  EXPECT_NE(p0->env(), g);
  EXPECT_EQ(p0->amp, 2.0f);
  EXPECT_EQ(sh->dt, 1.0);
  EXPECT_EQ(copy->to_string(), s->to_string());
}

TEST(DeepCopy, KeepsShapeAndProductVariant) {
  const EnvPtr g = std::make_shared<Gaussian>(0.0, 1.0, 1.0f);
  // Shifting a product puts the shift beneath the factor, so the tree is a product over a shift
  // over g, which the casts below follow from the top.
  const EnvPtr cp = (*((*g) * cfloat(0.0f, 2.0f))) >> 3.0;
  const auto copy = std::dynamic_pointer_cast<EnvProd<cfloat>>(cp->copy());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->amp, cfloat(0.0f, 2.0f));
  const auto shift = std::dynamic_pointer_cast<EnvShift>(copy->env());
  ASSERT_TRUE(shift);
  EXPECT_EQ(shift->dt, 3.0);
  EXPECT_NE(shift->env(), g);
  EXPECT_EQ(shift->env()->to_string(), "Gaussian");

  // The map carries the identity of copied nodes from one call to the next; a fresh map for each
  // call would split a shared node into separate copies.
  CopyMap copies;
  const EnvPtr leaf_copy = copy_child(g, copies);
  EXPECT_EQ(copy_child(g, copies), leaf_copy);  // copied once per map
  EXPECT_NE(leaf_copy, g);
}

}  // namespace
}  // namespace ondulix
