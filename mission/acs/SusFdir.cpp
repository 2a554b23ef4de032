/*
 * Fixes the parent's object id, so a caller supplies only the owner.
 */
#include "mission/acs/SusFdir.h"

#include "mission/startup/objectIds.h"

SusFdir::SusFdir(ObjectId owner) : DeviceHandlerFailureIsolation(owner, objects::SUS_BOARD_ASS) {}
