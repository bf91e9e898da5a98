// Reading the records of the carrier (MixExp) and the mixed envelope (EnvMix).
#pragma once

#include <cstddef>
#include <string>

#include "../core/types.h"

namespace ondulix {

// Reads the record whose tag `tag` (MixExp or EnvMix) was just stepped over.
EnvPtr read_mix_record(EnvType tag, const std::string& data, std::size_t& pos);

}  // namespace ondulix
