#pragma once

#include <cstdint>
#include <utility>

#include "framework/core/objectmanager/ObjectId.h"

namespace objects {
constexpr ObjectId SDC_MANAGER = 0x50000550;
}  // namespace objects

namespace sd {

enum SdStatus : uint8_t { SLOT_0 = 0, SLOT_1 = 1, BOTH = 2, NONE = 3 };

enum SdCardState : uint8_t { OFF = 0, ON = 1, MOUNTED = 2 };

}  // namespace sd

// States of card 0 (first) and card 1 (second). Zero it before asking for the states.
using SdCardStatePair = std::pair<sd::SdCardState, sd::SdCardState>;
