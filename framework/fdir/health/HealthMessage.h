#pragma once

#include "framework/core/ipc/CommandMessage.h"
#include "framework/fdir/health/HasHealthIF.h"

// Health messages (category 2). They carry no store data.
namespace HealthMessage {

// Parameter 1: the new state in the low byte.
constexpr CommandId HEALTH_CMD_SET = makeCommandId(messagetypes::HEALTH_COMMAND, 0x01);
constexpr CommandId HEALTH_CMD_ANNOUNCE = makeCommandId(messagetypes::HEALTH_COMMAND, 0x02);
// Object to parent: parameter 1 the new state, parameter 2 the previous one.
constexpr CommandId HEALTH_REPLY_INFO = makeCommandId(messagetypes::HEALTH_COMMAND, 0x05);
constexpr CommandId HEALTH_REPLY_SET_DONE = makeCommandId(messagetypes::HEALTH_COMMAND, 0x06);

void setHealthMessage(CommandMessage* message, CommandId command, HealthState health,
                      HealthState previous = HEALTH_OK);
// The state in the low byte of parameter 1, as sent; check it with isKnownHealthState.
int8_t getHealthRaw(const CommandMessage* message);
HealthState getHealth(const CommandMessage* message);
HealthState getPreviousHealth(const CommandMessage* message);
// Sets the command id to 0.
void clear(CommandMessage* message);

}  // namespace HealthMessage
