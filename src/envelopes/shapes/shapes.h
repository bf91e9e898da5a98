// Every shape of the kind table (a kind of role leaf).
#pragma once

#include "custom.h"
#include "drag.h"
#include "flat.h"
#include "gaussian.h"
#include "power.h"
#include "ripple_rect.h"
