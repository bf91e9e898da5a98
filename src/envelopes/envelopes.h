// The envelope library: pulse envelopes as expression trees, sampled on a
// cached time grid.
#pragma once

#include "algebra/child.h"
#include "algebra/shift_prod.h"
#include "algebra/sum.h"
#include "core/abstract_envelope.h"
#include "core/decode.h"
#include "core/env_feature.h"
#include "core/envelope.h"
#include "core/lazy_array.h"
#include "core/quantize.h"
#include "core/types.h"
#include "core/wave_cache.h"
#include "persistence/byte_io.h"
#include "persistence/copy.h"
#include "persistence/serialization.h"
#include "shapes/custom.h"
#include "shapes/drag.h"
#include "shapes/flat.h"
#include "shapes/gaussian.h"
#include "shapes/power.h"
#include "shapes/ripple_rect.h"
