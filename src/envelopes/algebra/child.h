// How composite nodes take their children: never as a null reference, except
// through the reader, which links child positions after every node exists;
// and the base of the composites over one child.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "../core/abstract_envelope.h"
#include "../core/vocabulary.h"

namespace ondulix {

// Asks a composite constructor for a node whose children are filled in later
// by set_deserialized_env_ptr.
struct PendingChild {
  explicit PendingChild() = default;
};

// Returns `env`; throws std::invalid_argument naming `owner` when it is null.
const EnvPtr& checked_child(const EnvPtr& env, const char* owner);

// The copy of `child` within one copy of a tree: a node met before is taken
// from `copies`; one its parent alone owns is met only once and not entered.
EnvPtr copy_child(const EnvPtr& child, CopyMap& copies);

// Throws the std::runtime_error of a tree nested deeper than kMaxNestingDepth.
[[noreturn]] void throw_too_deep();

// The nesting depth of a node directly above `child`; throws
// std::runtime_error when it would exceed kMaxNestingDepth. Inline: every
// composite built asks for it.
inline std::size_t depth_above(const EnvPtr& child) {
  const std::size_t depth = child->nesting_depth() + 1;
  if (depth > kMaxNestingDepth) throw_too_deep();
  return depth;
}

// A composite over one child and one stored parameter. Params holds that
// parameter as its one member, with the node's kType and kName and the
// check() that refuses a bad value. It is a base ahead of the child, so a
// 4-byte parameter fills the word beside the node's tag.
template <class Params>
class OneChild : public AbstractEnvelope, public Params {
 public:
  // The child's, unless the node changes them.
  double start() const override { return env_->start(); }
  double end() const override { return env_->end(); }
  bool is_complex() const override { return env_->is_complex(); }
  std::string to_string() const override {
    std::string out;
    append_text(out);
    return out;
  }
  void append_text(std::string& out) const override {
    out += Params::kName;
    out += '(';
    env_->append_text(out);
    out += ')';
  }

  void children(std::vector<ChildRef>& out) const override { out.push_back(ChildRef::of(env_)); }
  std::size_t child_count() const override { return 1; }
  void check_children(std::span<const SVIT> children,
                      const std::vector<EnvPtr>& nodes) const override {
    check_child_positions(children, 1, nodes, Params::kName);
  }
  void set_deserialized_env_ptr(std::span<const SVIT> children,
                                const std::vector<EnvPtr>& nodes) override {
    check_children(children, nodes);
    env_ = nodes[children[0]];
    set_nesting_depth(depth_above(env_));
  }

  const EnvPtr& env() const { return env_; }

 protected:
  // Throws std::invalid_argument for a null `env` or a parameter refused.
  OneChild(EnvPtr env, Params params)
      : AbstractEnvelope(Params::kType),
        Params(std::move(params)),
        env_((checked_child(env, Params::kName), std::move(env))) {
    Params::check();
    set_nesting_depth(depth_above(env_));
  }
  // The child is set later by set_deserialized_env_ptr.
  OneChild(PendingChild, Params params)
      : AbstractEnvelope(Params::kType), Params(std::move(params)) {
    Params::check();
  }

  EnvPtr env_;
};

}  // namespace ondulix
