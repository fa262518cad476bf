// The ten levels, as every part of the app passes them.
#pragma once

#include "platform/EqBands.h"

#include <array>

namespace orv {

// Levels of the ten bands in band order, 30 Hz first (level = −slider position).
using TLevels = std::array<int, kBandCount>;

}  // namespace orv
