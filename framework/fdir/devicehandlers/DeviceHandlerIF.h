#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/messageQueueDefinitions.h"
#include "framework/core/returnvalues/ReturnCode.h"

// Key of a device handler's command and reply maps.
using DeviceCommandId = uint32_t;

// What a commander needs of a device handler: the queue that takes its commands.
class DeviceHandlerIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::DEVICE_HANDLER_IF;

  // The command map entry of raw commands; and no command at all.
  static constexpr DeviceCommandId RAW_COMMAND_ID = 0xFFFFFFFF;
  static constexpr DeviceCommandId NO_COMMAND_ID = 0xFFFFFFFE;

  // Transitional modes a device handler passes through on its own (the commandable ones are
  // those of HasModesIF). Power transitions switch the device's power, device transitions run
  // the handler's own steps; a device transition's target is the mode without both bits.
  static constexpr uint32_t POWER_TRANSITION_BIT = 0x10;
  static constexpr uint32_t DEVICE_TRANSITION_BIT = 0x20;
  static constexpr uint32_t MODE_SWITCHING_OFF = POWER_TRANSITION_BIT | 1;
  static constexpr uint32_t MODE_SWITCHING_ON = POWER_TRANSITION_BIT | 2;
  static constexpr uint32_t MODE_WAIT_POWER_OFF = POWER_TRANSITION_BIT | 3;
  static constexpr uint32_t MODE_WAIT_POWER_ON = POWER_TRANSITION_BIT | 4;
  static constexpr uint32_t MODE_POWER_OFF_DONE = POWER_TRANSITION_BIT | 5;
  static constexpr uint32_t TRANSITION_TO_ON = DEVICE_TRANSITION_BIT | 1;
  static constexpr uint32_t TRANSITION_TO_NORMAL = DEVICE_TRANSITION_BIT | 2;
  static constexpr uint32_t TRANSITION_TO_RAW = DEVICE_TRANSITION_BIT | 3;
  static constexpr uint32_t MODE_STARTING_UP = DEVICE_TRANSITION_BIT | 5;
  static constexpr uint32_t MODE_SHUTTING_DOWN = DEVICE_TRANSITION_BIT | 6;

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

  // Events of the device handler base; every one passes the handler's failure isolation.
  static constexpr uint8_t SUBSYSTEM_ID = 28;
  static constexpr Event DEVICE_BUILDING_COMMAND_FAILED = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_LOW);
  static constexpr Event DEVICE_SENDING_COMMAND_FAILED = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_LOW);
  static constexpr Event DEVICE_REQUESTING_REPLY_FAILED = event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_LOW);
  static constexpr Event DEVICE_READING_REPLY_FAILED = event::makeEvent(SUBSYSTEM_ID, 3, SEVERITY_LOW);
  static constexpr Event DEVICE_INTERPRETING_REPLY_FAILED = event::makeEvent(SUBSYSTEM_ID, 4, SEVERITY_LOW);
  static constexpr Event DEVICE_MISSED_REPLY = event::makeEvent(SUBSYSTEM_ID, 5, SEVERITY_LOW);
  static constexpr Event DEVICE_UNKNOWN_REPLY = event::makeEvent(SUBSYSTEM_ID, 6, SEVERITY_LOW);
  static constexpr Event DEVICE_UNREQUESTED_REPLY = event::makeEvent(SUBSYSTEM_ID, 7, SEVERITY_LOW);
  static constexpr Event INVALID_DEVICE_COMMAND = event::makeEvent(SUBSYSTEM_ID, 8, SEVERITY_LOW);
  static constexpr Event MONITORING_LIMIT_EXCEEDED = event::makeEvent(SUBSYSTEM_ID, 9, SEVERITY_LOW);
  static constexpr Event MONITORING_AMBIGUOUS = event::makeEvent(SUBSYSTEM_ID, 10, SEVERITY_HIGH);
  static constexpr Event DEVICE_WANTS_HARD_REBOOT = event::makeEvent(SUBSYSTEM_ID, 11, SEVERITY_HIGH);
  // Raw data that could not be taken from or put into the IPC store.
  static constexpr uint8_t STORE_SUBSYSTEM_ID = 26;
  static constexpr Event GET_DATA_FAILED = event::makeEvent(STORE_SUBSYSTEM_ID, 0, SEVERITY_LOW);
  static constexpr Event STORE_DATA_FAILED = event::makeEvent(STORE_SUBSYSTEM_ID, 1, SEVERITY_LOW);

  virtual ~DeviceHandlerIF() = default;
  virtual QueueId getCommandQueueId() const = 0;
};
