/*
 * Fixes objects::TCS_BOARD_ASS as the parent, so callers pass just the owner.
 */
#include "mission/tcs/RtdFdir.h"

#include "mission/startup/objectIds.h"

RtdFdir::RtdFdir(ObjectId owner) : DeviceHandlerFailureIsolation(owner, objects::TCS_BOARD_ASS) {}
