#include "split.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "../algebra/child.h"
#include "../algebra/sum.h"
#include "../core/threads.h"
#include "../shapes/flat.h"

namespace ondulix {

namespace {

using SumList = std::vector<std::shared_ptr<EnvSum>>;

// An infinite edge still bounds a block; NaN bounds nothing.
void refuse_nan(const std::vector<double>& edges, const char* param) {
  for (std::size_t j = 0; j < edges.size(); ++j) {
    if (std::isnan(edges[j])) {
      throw std::invalid_argument(std::string("split ") + param +
                                  " must not be NaN (got nan at index " + std::to_string(j) + ").");
    }
  }
}

// Blocks that follow one another: each starts no later than it ends, and no
// earlier than the one before ends (NaN fails every comparison).
bool sorted_and_disjoint(const std::vector<double>& starts, const std::vector<double>& ends) {
  for (std::size_t j = 0; j < starts.size(); ++j) {
    if (!(starts[j] <= ends[j])) return false;
    if (j > 0 && !(ends[j - 1] <= starts[j])) return false;
  }
  return true;
}

// Adds `pulse` to every block of [first, last) that covers it, comparing in
// block order, so the first block whose edge cuts the pulse raises the error.
void place_pulse(const EnvPtr& pulse, const std::vector<double>& starts,
                 const std::vector<double>& ends, SumList& entries, bool sorted) {
  std::size_t first = 0;
  std::size_t last = starts.size();
  const double a0 = pulse->start();
  const double b0 = pulse->end();
  if (sorted && a0 <= b0) {
    // With blocks in order, one ending before the pulse starts or starting
    // after it ends can neither cover nor cut it: only the blocks between
    // can, and they are found by binary search. Results and errors are those
    // of comparing every block.
    first = static_cast<std::size_t>(std::lower_bound(ends.begin(), ends.end(), a0) - ends.begin());
    last = static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), b0) -
                                    starts.begin());
  }
  bool placed = false;
  for (std::size_t j = first; j < last; ++j) {
    const double a = pulse->start();
    const double b = pulse->end();
    if (starts[j] <= a && b <= ends[j]) {
      *entries[j] += pulse;
      placed = true;
    } else if ((starts[j] > a && b > starts[j]) || (ends[j] > a && b > ends[j])) {
      throw std::runtime_error(
          "Block can not cover the envelope! Block edge falls in env duration.");
    }
  }
  if (!placed) throw std::runtime_error("There is env not in any block!");
}

}  // namespace

std::shared_ptr<EnvList> split(const EnvPtr& env, const std::vector<double>& starts,
                               const std::vector<double>& ends) {
  checked_child(env, "split");
  if (starts.size() != ends.size()) {
    throw std::runtime_error("starts and ends must have the same size.");
  }
  refuse_nan(starts, "starts");
  refuse_nan(ends, "ends");
  const std::size_t n = starts.size();
  auto out = std::make_shared<EnvList>(n);

  if (n == 1) {
    // Written as "not covered" so that a NaN edge or span is refused too.
    if (!(starts[0] <= env->start() && env->end() <= ends[0])) {
      throw std::runtime_error("Block can not cover the envelope!");
    }
    (*out)[0] = env;
    return out;
  }

  SumList entries(n);
  for (auto& entry : entries) entry = std::make_shared<EnvSum>();
  const bool sorted = sorted_and_disjoint(starts, ends);
  if (env->env_type() == EnvType::EnvSum) {
    for (const auto& pulse : static_cast<const EnvSum&>(*env).envs()) {
      poll_cancel();
      place_pulse(pulse, starts, ends, entries, sorted);
    }
  } else {
    place_pulse(env, starts, ends, entries, sorted);
  }

  // Every entry decodes to the sample type of `env`, and none is an empty sum.
  const bool complex = env->is_complex();
  for (std::size_t j = 0; j < n; ++j) {
    if (entries[j]->size() == 0) {
      if (!std::isfinite(starts[j])) {
        throw std::invalid_argument(
            "split starts must be finite for a block that receives no pulse "
            "(block " +
            std::to_string(j) + " starts at " + (starts[j] < 0 ? "-inf" : "inf") + ").");
      }
      *entries[j] += std::make_shared<Rect>(starts[j], 0.0, 0.0f);
    }
    if (complex && !entries[j]->is_complex()) {
      (*out)[j] = *entries[j] * cfloat(1.0f, 0.0f);
    } else {
      (*out)[j] = entries[j];
    }
  }
  return out;
}

}  // namespace ondulix
