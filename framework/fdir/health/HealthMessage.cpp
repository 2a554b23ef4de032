/*
 * Packs health states into the low bytes of a command message's two parameters and reads them back
 * with their sign.
 */
#include "framework/fdir/health/HealthMessage.h"

namespace HealthMessage {

void setHealthMessage(CommandMessage* message, CommandId command, HealthState health,
                      HealthState previous) {
  message->setCommandId(command);
  // Going through uint8_t stops sign extension: -1 is stored as 0xFF, not 0xFFFFFFFF, and
  // getHealthRaw turns it back into -1.
  message->setParameter(static_cast<uint8_t>(health));
  message->setParameter2(static_cast<uint8_t>(previous));
}

int8_t getHealthRaw(const CommandMessage* message) {
  return static_cast<int8_t>(message->getParameter() & 0xFFu);
}

HealthState getHealth(const CommandMessage* message) {
  return static_cast<HealthState>(getHealthRaw(message));
}

HealthState getPreviousHealth(const CommandMessage* message) {
  return static_cast<HealthState>(static_cast<int8_t>(message->getParameter2() & 0xFFu));
}

void clear(CommandMessage* message) { message->setCommandId(CommandMessageIF::CMD_NONE); }

}  // namespace HealthMessage
