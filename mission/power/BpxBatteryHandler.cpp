/*
 * Builds the battery's commands, checks the answers and stores housekeeping and configuration in
 * two datasets. Each successful build ends in useCommand, which points the raw packet at
 * commandBuffer and notes the id in lastCommand. scanForReply judges the incoming bytes by that
 * id, and interpretDeviceReply clears it before decoding. Start-up uses the same path, with
 * pingAnswered carrying the result from the reply side back to doStartUp. Buffer and id exist
 * once, so a command built before the previous answer was read replaces it.
 */
#include "mission/power/BpxBatteryHandler.h"

#include <algorithm>

#include "framework/core/serialize/ByteReader.h"

using namespace bpxBat;

namespace {

// The bytes of the fixed commands, by id.
struct FixedCommand {
  DeviceCommandId id;
  uint8_t bytes[MAX_COMMAND_LEN];
  // Only this many bytes are copied into the command buffer; the rest of the array is zero fill.
  size_t length;
};
// The first byte of a row is the port and the length counts it too: the reboot has a port and four
// more bytes, hence 5. PING, WRITE_CONFIG and MAN_HEAT_ON are not listed because their bytes
// depend on the command data.
constexpr FixedCommand FIXED_COMMANDS[] = {
    {READ_HK, {PORT_GET_HK}, 1},
    {REBOOT, {PORT_REBOOT, 0x80, 0x07, 0x80, 0x07}, 5},
    {RESET_COUNTERS, {PORT_RESET_COUNTERS, 0x42}, 2},
    {CONFIG_CMD, {PORT_CONFIG_CMD, 0x01}, 2},
    {READ_CONFIG, {PORT_CONFIG_GET}, 1},
    {MAN_HEAT_OFF, {PORT_MAN_HEAT_OFF}, 1},
};

const FixedCommand* fixedCommand(DeviceCommandId id) {
  for (const FixedCommand& command : FIXED_COMMANDS) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

// The reply length each command's answer must have; 0 when any length will do (the reboot).
bool expectedReplyLength(DeviceCommandId id, size_t& length) {
  switch (id) {
    case READ_HK:
      length = READ_HK_REPLY_LEN;
      return true;
    case PING:
    case MAN_HEAT_ON:
    case MAN_HEAT_OFF:
      length = PING_REPLY_LEN;
      return true;
    case RESET_COUNTERS:
    case CONFIG_CMD:
    case WRITE_CONFIG:
      length = EMPTY_REPLY_LEN;
      return true;
    case READ_CONFIG:
      length = READ_CONFIG_REPLY_LEN;
      return true;
    case REBOOT:
      length = 0;
      return true;
    // An unknown id is reported by the return value and not by a length of 0, which the reboot
    // already uses. A new command needs a case here as well as a way to build it, or its reply
    // ends as UNKNOWN_REPLY_ID.
    default:
      return false;
  }
}

}  // namespace

BpxBatteryHandler::BpxBatteryHandler(ObjectId objectId, ObjectId comInterfaceId,
                                     CookieIF* cookie)
    : DeviceHandlerBase(objectId, comInterfaceId, cookie, nullptr, 20) {}

void BpxBatteryHandler::setUpCommandAndReplyMaps() {
  // The order matters: the last column of COMMAND_TABLE holds 1 for READ_HK and 2 for READ_CONFIG,
  // matching the places of the two sets here.
  LocalPoolDataSetBase* const datasets[] = {&hkSet, &cfgSet};
  registerCommandTable(COMMAND_TABLE, datasets);
}

ReturnCode BpxBatteryHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                         LocalDataPoolManager& manager) {
  // The array index is the distance from the group's first id, so the ids of a group must be
  // consecutive and span no more than the four entries. BATT_TEMP_1 plus 2 uses tempEntries[2].
  for (LocalPoolId id = BATT_TEMP_1; id <= BATT_TEMP_4; id++) {
    localDataPoolMap.emplace(id, &tempEntries[id - BATT_TEMP_1]);
  }
  for (LocalPoolId id = CHARGE_CURRENT; id <= BATT_VOLTAGE; id++) {
    localDataPoolMap.emplace(id, &currentEntries[id - CHARGE_CURRENT]);
  }
  localDataPoolMap.emplace(REBOOT_COUNTER, &rebootCounterEntry);
  localDataPoolMap.emplace(BOOTCAUSE, &bootcauseEntry);
  localDataPoolMap.emplace(BATTERY_HEATER_MODE, &heaterModeEntry);
  localDataPoolMap.emplace(BATTHEAT_LOW_LIMIT, &heatLowEntry);
  localDataPoolMap.emplace(BATTHEAT_HIGH_LIMIT, &heatHighEntry);
  return manager.subscribePeriodic(hkSet.getSetSid(), false, HK_COLLECTION_INTERVAL_S, false);
}

// Does nothing until interpretDeviceReply has seen the right echo. Setting DONE then also stops
// buildTransitionDeviceCommand from sending further pings.
void BpxBatteryHandler::doStartUp() {
  if (startUpState == DONE || !pingAnswered) {
    return;
  }
  // The echo is used up here, so a later start-up needs one of its own.
  pingAnswered = false;
  startUpState = DONE;
  applyMode(goToNormalMode ? MODE_NORMAL : TRANSITION_TO_ON, submode);
}

void BpxBatteryHandler::doShutDownStep() {
  // Without this reset the next start-up would send no ping and doStartUp would return at once.
  startUpState = NOT_STARTED;
  applyMode(MODE_SWITCHING_OFF);
}

ReturnCode BpxBatteryHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = READ_HK;
  return buildCommandFromCommand(READ_HK, nullptr, 0);
}

ReturnCode BpxBatteryHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  if (startUpState != NOT_STARTED) {
    return NO_COMMAND_TO_SEND;
  }
  *id = PING;
  return buildPing(DEFAULT_PING_BYTE);
}

// The raw packet is a pointer into commandBuffer and not a copy, so the bytes must stay as they
// are until they have been sent.
ReturnCode BpxBatteryHandler::useCommand(DeviceCommandId id, size_t length) {
  rawPacket = commandBuffer.data();
  rawPacketLen = length;
  lastCommand = id;
  return RESULT_OK;
}

ReturnCode BpxBatteryHandler::buildPing(uint8_t pingByte) {
  // Kept so that the echo can be compared when the reply arrives.
  expectedPingByte = pingByte;
  commandBuffer[0] = PORT_PING;
  commandBuffer[1] = pingByte;
  return useCommand(PING, 2);
}

ReturnCode BpxBatteryHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                      const uint8_t* commandData,
                                                      size_t commandDataLen) {
  if (deviceCommand == PING) {
    // Missing data, or more than one byte of it, is not an error for a ping: the default byte is
    // sent instead.
    bool oneByte = commandData != nullptr && commandDataLen == 1;
    return buildPing(oneByte ? commandData[0] : DEFAULT_PING_BYTE);
  }
  if (deviceCommand == WRITE_CONFIG || deviceCommand == MAN_HEAT_ON) {
    // These are the data bytes after the port, so the packets are 4 and 3 bytes long. Demanding
    // the exact number also keeps the copy within commandBuffer, which has room for the five bytes
    // of the reboot.
    size_t needed = deviceCommand == WRITE_CONFIG ? 3 : 2;
    if (commandData == nullptr || commandDataLen != needed) {
      return INVALID_COMMAND_LENGTH;
    }
    commandBuffer[0] = deviceCommand == WRITE_CONFIG ? PORT_CONFIG_SET : PORT_MAN_HEAT_ON;
    std::copy(commandData, commandData + needed, commandBuffer.begin() + 1);
    return useCommand(deviceCommand, 1 + needed);
  }
  const FixedCommand* fixed = fixedCommand(deviceCommand);
  if (fixed == nullptr) {
    return COMMAND_NOT_IN_MAP;
  }
  std::copy(fixed->bytes, fixed->bytes + fixed->length, commandBuffer.begin());
  // The event is raised while the command is built, since no reply is expected that could trigger
  // it later.
  if (deviceCommand == REBOOT) {
    relayEvent(DEVICE_WANTS_HARD_REBOOT, 0, 0);
  }
  return useCommand(deviceCommand, fixed->length);
}

ReturnCode BpxBatteryHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                           DeviceCommandId* foundId, size_t* foundLen) {
  (void)start;
  // Nothing outstanding: what the interface hands out is an old reply.
  if (lastCommand == NO_COMMAND_ID) {
    return DROP_REMAINING_DATA;
  }
  size_t expected = 0;
  if (!expectedReplyLength(lastCommand, expected)) {
    return UNKNOWN_REPLY_ID;
  }
  // The length must match exactly, for the decoders read fixed positions. On a mismatch the
  // command is forgotten, so the next scan drops what is left as old data.
  if (lastCommand != REBOOT && remainingSize != expected) {
    lastCommand = NO_COMMAND_ID;
    return REPLY_LENGTH_MISMATCH;
  }
  *foundId = lastCommand;
  *foundLen = remainingSize;
  return RESULT_OK;
}

ReturnCode BpxBatteryHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  // The reply has been looked at once, whatever it held.
  lastCommand = NO_COMMAND_ID;
  // The reboot leaves before the error byte is read, because its reply may have any length and
  // need not contain that byte.
  if (id == REBOOT) {
    return RESULT_OK;
  }
  // The error byte is tested before any content, so a reply that reports an error never changes a
  // dataset. The length check in scanForReply has already made sure that the byte exists.
  if (packet[ERROR_BYTE] != 0) {
    return DEVICE_REPORTED_ERROR;
  }
  switch (id) {
    case READ_HK:
      return interpretHk(packet);
    case PING:
      if (packet[DATA_START] != expectedPingByte) {
        return REPLY_CONTENT_MISMATCH;
      }
      // A ping answered in another mode must not count. Shutting down sets NOT_STARTED again, and
      // a flag left over from then would let the next start-up finish without an echo of its own.
      if (mode == MODE_STARTING_UP) {
        pingAnswered = true;
      }
      return RESULT_OK;
    case RESET_COUNTERS:
    case CONFIG_CMD:
    case WRITE_CONFIG:
      return RESULT_OK;
    case READ_CONFIG:
      return interpretConfig(packet);
    case MAN_HEAT_ON:
    case MAN_HEAT_OFF:
      // The pack confirms a heater command with 1; any other value counts as not switched.
      return packet[DATA_START] == 1 ? RESULT_OK : HEATER_NOT_SWITCHED;
    default:
      return UNKNOWN_REPLY_ID;
  }
}

// Decodes into local variables first, so a read that fails cannot leave the dataset half updated.
ReturnCode BpxBatteryHandler::interpretHk(const uint8_t* packet) {
  ByteReader reader(packet + DATA_START, READ_HK_REPLY_LEN - DATA_START);
  uint16_t currents[4] = {};
  int16_t temperatures[4] = {};
  uint32_t rebootCounter = 0;
  uint8_t bootcause = 0;
  // The argument order is the order on the wire: four unsigned and four signed 16-bit values, one
  // of 32 bits and one of 8 bits, together 21 bytes.
  reader.readBigFields(currents[0], currents[1], currents[2], currents[3], temperatures[0],
                       temperatures[1], temperatures[2], temperatures[3], rebootCounter,
                       bootcause);
  // One test after the call covers all ten fields.
  if (reader.status() != RESULT_OK) {
    return REPLY_LENGTH_MISMATCH;
  }
  // A set whose lock was not had in time cannot be committed: the reading is dropped, the set
  // keeps its last values, and the lock's code reports the drop.
  return updateDataset(hkSet, [&] {
    hkSet.chargeCurrent.value = currents[0];
    hkSet.dischargeCurrent.value = currents[1];
    hkSet.heaterCurrent.value = currents[2];
    hkSet.battVoltage.value = currents[3];
    hkSet.battTemp1.value = temperatures[0];
    hkSet.battTemp2.value = temperatures[1];
    hkSet.battTemp3.value = temperatures[2];
    hkSet.battTemp4.value = temperatures[3];
    hkSet.rebootCounter.value = rebootCounter;
    hkSet.bootcause.value = bootcause;
  });
}

// The three fields are one byte each. The two limits are signed, so 0xFB is read as -5.
ReturnCode BpxBatteryHandler::interpretConfig(const uint8_t* packet) {
  ByteReader reader(packet + DATA_START, READ_CONFIG_REPLY_LEN - DATA_START);
  uint8_t heaterMode = 0;
  int8_t low = 0;
  int8_t high = 0;
  if (reader.readBigFields(heaterMode, low, high) != RESULT_OK) {
    return REPLY_LENGTH_MISMATCH;
  }
  // Dropped and reported as the housekeeping reading.
  return updateDataset(cfgSet, [&] {
    cfgSet.battheatermode.value = heaterMode;
    cfgSet.battheatLow.value = low;
    cfgSet.battheatHigh.value = high;
  });
}

uint32_t BpxBatteryHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return TRANSITION_TIMEOUT_MS;
}
