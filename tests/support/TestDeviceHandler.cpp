/*
 * Plays a device handler whose behaviour the tests steer through script, on top of
 * DeviceHandlerBase. On the way out, the build callbacks put a command id and its data into
 * commandBuffer and leave rawPacket pointing there. On the way back, scanForReply cuts received
 * bytes into frames, and interpretDeviceReply decodes a frame into the dataset or passes its
 * payload on as telemetry. Start-up, shutdown and other transitions share one step counter, kept
 * by finishAfter, which decides in which call a phase ends.
 */
#include "tests/support/TestDeviceHandler.h"

#include <algorithm>
#include <cstring>

#include "framework/core/serialize/ByteReader.h"

namespace testdevice {

// The length byte counts the payload alone: four payload bytes make a frame of seven with 4 in its
// third byte, the size the CMD_READ row of the table gives.
std::vector<uint8_t> frame(DeviceCommandId id, std::vector<uint8_t> payload) {
  std::vector<uint8_t> bytes(payload.size() + 3);
  bytes[0] = SYNC;
  bytes[1] = static_cast<uint8_t>(id);
  bytes[2] = static_cast<uint8_t>(payload.size());
  std::copy(payload.begin(), payload.end(), bytes.begin() + 3);
  return bytes;
}

// The most significant byte goes first, to match readBig in interpretDeviceReply: 0x01020304
// becomes A5 02 04 01 02 03 04.
std::vector<uint8_t> valueFrame(uint32_t value) {
  return frame(CMD_READ, {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                          static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)});
}

TestDeviceHandler::TestDeviceHandler(ObjectId objectId, ObjectId comInterface, CookieIF* cookie)
    : DeviceHandlerBase(objectId, comInterface, cookie) {}

void TestDeviceHandler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&dataset};
  UptimeCountdown* const countdowns[] = {&timedReply};
  registerCommandTable(COMMAND_TABLE, datasets, countdowns);
}

ReturnCode TestDeviceHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                         LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(VALUE_POOL_ID, &valueEntry);
  return DeviceHandlerBase::initializeLocalPoolEntries(localDataPoolMap, manager);
}

// Counts calls within one mode and starts again when a call finds a different mode from the call
// before. With periods = 2 the calls return false, false, true; with 0 the first is already true.
// A negative number returns before counting and so never finishes.
bool TestDeviceHandler::finishAfter(int periods) {
  if (stepMode != mode) {
    stepMode = mode;
    stepsInMode = 0;
  }
  if (periods < 0) {
    return false;
  }
  return stepsInMode++ >= periods;
}

void TestDeviceHandler::doStartUp() {
  startUpCalls++;
  if (finishAfter(script.startUpPeriods)) {
    applyMode(TRANSITION_TO_ON);
  }
}

void TestDeviceHandler::doShutDownStep() {
  shutDownCalls++;
  if (finishAfter(script.shutDownPeriods)) {
    applyMode(MODE_SWITCHING_OFF);
  }
}

void TestDeviceHandler::doTransitionStep(Mode modeFrom, Submode submodeFrom) {
  // In the start-up and shutdown modes the base step runs on every call, and the shared counter is
  // not advanced here.
  if (script.transitionPeriods == 0 || mode == MODE_STARTING_UP || mode == MODE_SHUTTING_DOWN) {
    DeviceHandlerBase::doTransitionStep(modeFrom, submodeFrom);
    return;
  }
  // The base step is held back until the count is reached: with transitionPeriods = 3, three calls
  // do nothing and the fourth runs it.
  if (finishAfter(script.transitionPeriods)) {
    DeviceHandlerBase::doTransitionStep(modeFrom, submodeFrom);
  }
}

ReturnCode TestDeviceHandler::buildSimpleCommand(DeviceCommandId id, const uint8_t* data,
                                                 size_t size) {
  // The id takes one of the 16 bytes, so at most 15 data bytes fit; longer data is refused before
  // the buffer or rawPacket changes.
  if (size + 1 > commandBuffer.size()) {
    return INVALID_COMMAND_LENGTH;
  }
  commandBuffer[0] = static_cast<uint8_t>(id);
  // The default data is null, which memcpy must not be given even for zero bytes.
  if (size > 0) {
    std::memcpy(&commandBuffer[1], data, size);
  }
  // rawPacket refers to the member buffer itself, so the next command built overwrites these
  // bytes.
  rawPacket = commandBuffer.data();
  rawPacketLen = size + 1;
  return RESULT_OK;
}

ReturnCode TestDeviceHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = script.normalId;
  // Any scripted result but RESULT_OK is returned with nothing built, though the id is already
  // set.
  return script.normalBuild == RESULT_OK ? buildSimpleCommand(*id) : script.normalBuild;
}

ReturnCode TestDeviceHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  *id = script.transitionId;
  return script.transitionBuild == RESULT_OK ? buildSimpleCommand(*id) : script.transitionBuild;
}

ReturnCode TestDeviceHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                      const uint8_t* commandData,
                                                      size_t commandDataLen) {
  // Only command ids are accepted; a pure reply id such as REPLY_ALT ends in the default branch.
  switch (deviceCommand) {
    case CMD_NO_REPLY:
    case CMD_READ:
    case CMD_ALT:
    case CMD_STREAM:
    case CMD_SLOW:
    case CMD_TIMED:
      return buildSimpleCommand(deviceCommand, commandData, commandDataLen);
    default:
      return COMMAND_NOT_HANDLED;
  }
}

// The scripted faults come first and ignore the data. After them at least one byte must remain,
// since start[0] is read unchecked.
ReturnCode TestDeviceHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                           DeviceCommandId* foundId, size_t* foundLen) {
  if (script.scannerSkipsForever) {
    return SKIP_REPLY_DATA;
  }
  if (script.scannerErrorWithoutAdvance) {
    *foundLen = 0;
    return DEVICE_REPLY_INVALID;
  }
  if (start[0] != SYNC) {
    // Garbage up to the next sync byte is one invalid block.
    const void* sync = std::memchr(start, SYNC, remainingSize);
    *foundLen = sync == nullptr ? remainingSize : static_cast<size_t>(
                                                      static_cast<const uint8_t*>(sync) - start);
    return DEVICE_REPLY_INVALID;
  }
  // The first test keeps start[2] from being read past the end. A frame with four payload bytes
  // needs seven; if only five remain, all five are reported as one invalid block.
  if (remainingSize < 3 || remainingSize < 3u + start[2]) {
    *foundLen = remainingSize;
    return DEVICE_REPLY_INVALID;
  }
  *foundId = start[1];
  // This return comes before the length is set, so foundLen keeps whatever the caller had in it.
  if (*foundId == REPLY_LENGTH_UNSET) {
    return RESULT_OK;
  }
  *foundLen = script.scannerLengthBeyondData ? remainingSize + 10 : 3u + start[2];
  if (*foundId == REPLY_UNMAPPED) {
    return REPLY_WITHOUT_MAP_ENTRY;
  }
  if (*foundId == REPLY_DROP_REST) {
    return DROP_REMAINING_DATA;
  }
  return RESULT_OK;
}

// The payload length is taken from the packet itself, so the packet must be a whole frame, as
// scanForReply checks.
ReturnCode TestDeviceHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  const uint8_t* payload = packet + 3;
  const size_t payloadLen = packet[2];
  switch (id) {
    case CMD_READ: {
      if (script.interpretResult != RESULT_OK) {
        return script.interpretResult;
      }
      uint32_t value = 0;
      ByteReader reader(payload, payloadLen);
      // Fewer than four payload bytes fail here, before the dataset is touched or telemetry is
      // sent.
      if (reader.readBig(value) != RESULT_OK) {
        return DEVICE_REPLY_INVALID;
      }
      updateDataset(dataset, [&] { dataset.value.value = value; });
      handleDeviceTM(payload, payloadLen, id);
      return RESULT_OK;
    }
    case REPLY_ALT:
    case CMD_TIMED:
      handleDeviceTM(payload, payloadLen, id);
      return RESULT_OK;
    case REPLY_PERIODIC:
      periodicReplies++;
      handleDeviceTM(payload, payloadLen, id);
      return RESULT_OK;
    case REPLY_UNMAPPED:
      unmappedReplies++;
      return script.interpretResult;
    default:
      return DEVICE_REPLY_ID_UNKNOWN;
  }
}

uint32_t TestDeviceHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return script.transitionTimeoutMs;
}

ReturnCode TestDeviceHandler::listPowerSwitches(const uint8_t** switches,
                                                uint8_t* numberOfSwitches) {
  // Without switches both output parameters stay unwritten. Otherwise the pointer leads into
  // script.switches, which must not change while the caller uses it.
  if (script.switches.empty()) {
    return NO_POWER_SWITCH;
  }
  *switches = script.switches.data();
  *numberOfSwitches = static_cast<uint8_t>(script.switches.size());
  return RESULT_OK;
}

void TestDeviceHandler::handleMissedReply(DeviceCommandId id) {
  if (id == CMD_READ) {
    invalidateDataset(dataset);
  }
  DeviceHandlerBase::handleMissedReply(id);
}

void TestDeviceHandler::onModeChanged() { modeHistory.push_back(mode); }

bool TestDeviceHandler::isExecuting(DeviceCommandId id) const {
  auto found = deviceCommandMap.find(id);
  return found != deviceCommandMap.end() && found->second.executing;
}

bool TestDeviceHandler::isQuiet() const {
  for (const auto& [id, command] : deviceCommandMap) {
    if (command.executing) {
      return false;
    }
  }
  // Periodic replies are left out because a running stream would otherwise keep the handler from
  // counting as quiet.
  for (const auto& [id, reply] : deviceReplyMap) {
    if (!reply.periodic && reply.awaited()) {
      return false;
    }
  }
  return true;
}

}  // namespace testdevice
