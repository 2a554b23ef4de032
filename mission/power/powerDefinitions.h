#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// Event subsystem of the power distribution objects.
namespace eventSubsystem {
constexpr uint8_t PCDU_HANDLER = 113;
}  // namespace eventSubsystem

namespace powerEvents {
constexpr Event SWITCH_CMD_SENT = event::makeEvent(eventSubsystem::PCDU_HANDLER, 0, SEVERITY_INFO);
constexpr Event SWITCH_HAS_CHANGED =
    event::makeEvent(eventSubsystem::PCDU_HANDLER, 1, SEVERITY_INFO);
// A set of the computer's own supply channel on PDU2 was refused.
constexpr Event SWITCHING_Q7S_DENIED =
    event::makeEvent(eventSubsystem::PCDU_HANDLER, 2, SEVERITY_MEDIUM);
// Parameter 1 the event a default failure isolation would have acted on.
constexpr Event FDIR_REACTION_IGNORED =
    event::makeEvent(eventSubsystem::PCDU_HANDLER, 3, SEVERITY_MEDIUM);
}  // namespace powerEvents

// Return codes of the GomSpace device handler base.
namespace gsResult {
constexpr uint8_t IF_ID = ifid::GOMSPACE_DEVICE_HANDLER;
constexpr ReturnCode PACKET_TOO_LONG = makeReturnCode(IF_ID, 0);
constexpr ReturnCode INVALID_TABLE_ID = makeReturnCode(IF_ID, 1);
constexpr ReturnCode INVALID_ADDRESS = makeReturnCode(IF_ID, 2);
constexpr ReturnCode INVALID_PARAM_SIZE = makeReturnCode(IF_ID, 3);
constexpr ReturnCode INVALID_PAYLOAD_SIZE = makeReturnCode(IF_ID, 4);
}  // namespace gsResult

// The commands of the four GomSpace handlers (device command and action ids alike).
namespace GomspaceCommandId {
constexpr DeviceCommandId PARAM_GET = 0;
constexpr DeviceCommandId PING = 1;
constexpr DeviceCommandId REBOOT = 4;
constexpr DeviceCommandId GNDWDT_RESET = 9;
constexpr DeviceCommandId REQUEST_HK_TABLE = 16;
constexpr DeviceCommandId REQUEST_CONFIG_TABLE = 17;
constexpr DeviceCommandId SAVE_TABLE_FILE = 18;
constexpr DeviceCommandId SAVE_TABLE_DEFAULT = 19;
constexpr DeviceCommandId LOAD_TABLE = 20;
constexpr DeviceCommandId PRINT_SWITCH_V_I = 32;
constexpr DeviceCommandId PRINT_LATCHUPS = 33;
constexpr DeviceCommandId PARAM_SET = 255;
}  // namespace GomspaceCommandId

// Limits and image sizes of one device's two tables, owned and filled by its handler.
struct GomspaceTableSizes {
  uint16_t maxConfigAddress;
  uint16_t maxHkAddress;
  uint16_t hkTableSize;
  uint16_t configTableSize;
};
