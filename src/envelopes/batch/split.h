// Cutting an envelope into the pulses of caller-given time blocks; a pulse
// is never cut, and a block edge inside a pulse is an error.
#pragma once

#include <memory>
#include <vector>

#include "../core/vocabulary.h"

namespace ondulix {

using EnvList = std::vector<EnvPtr>;

// Entry j holds the pulses (children of a sum, or `env` itself) that block
// [starts[j], ends[j]] covers. One block returns `env` itself; otherwise each
// entry is a sum, a zero Rect at the block's start standing in for no pulse,
// and complex whenever `env` is. Throws std::runtime_error for lengths that
// differ, a block edge inside a pulse, or a pulse no block covers;
// std::invalid_argument for a null `env`, a NaN edge, or an empty block
// whose start is infinite (no filler can stand there).
std::shared_ptr<EnvList> split(const EnvPtr& env, const std::vector<double>& starts,
                               const std::vector<double>& ends);

}  // namespace ondulix
