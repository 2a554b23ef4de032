#pragma once

#include <cstdint>

#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"

// What a commander needs of a device handler: the queue that takes its commands.
class DeviceHandlerIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::DEVICE_HANDLER_IF;

  // From scanForReply: decode the found reply at once, without its reply entry.
  static constexpr ReturnCode REPLY_WITHOUT_MAP_ENTRY = makeReturnCode(INTERFACE_ID, 0xB0);
  // From scanForReply or interpretDeviceReply: nothing usable here, go on.
  static constexpr ReturnCode SKIP_REPLY_DATA = makeReturnCode(INTERFACE_ID, 0xB1);
  // From scanForReply: stop parsing the received data.
  static constexpr ReturnCode DROP_REMAINING_DATA = makeReturnCode(INTERFACE_ID, 0xB2);
  // From a build operation: nothing to send this cycle.
  static constexpr ReturnCode NO_COMMAND_TO_SEND = makeReturnCode(INTERFACE_ID, 0xC0);
  static constexpr ReturnCode NO_POWER_SWITCH = makeReturnCode(INTERFACE_ID, 0xD0);
  static constexpr ReturnCode TRANSITION_TIMED_OUT = makeReturnCode(INTERFACE_ID, 0xE0);

  // Copies of a handler's traffic that a commander can ask for.
  enum WiretappingMode : uint8_t {
    WIRETAP_OFF = 0,
    // Every command sent and every block of bytes received.
    WIRETAP_RAW = 1,
    // Every reply data report, wrapped, as an action data reply.
    WIRETAP_TM = 2,
  };

  virtual ~DeviceHandlerIF() = default;
  virtual QueueId getCommandQueueId() const = 0;
};
