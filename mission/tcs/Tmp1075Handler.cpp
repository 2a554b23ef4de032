/*
 * Runs the sensor's command and reply cycle. buildNormalDeviceCommand picks the command by
 * readNext, and buildCommandFromCommand lays its bytes in commandBuffer and sets expectReply for a
 * read. scanForReply accepts a reply only while that flag is set, and interpretDeviceReply turns
 * its two bytes into the dataset's temperature.
 */
#include "mission/tcs/Tmp1075Handler.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

using namespace TMP1075;

Tmp1075Handler::Tmp1075Handler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie)
    : DeviceHandlerBase(objectId, comIF, comCookie, nullptr, COMMAND_QUEUE_DEPTH) {
  if (comCookie == nullptr) {
    errorStream << "Tmp1075Handler: Invalid com cookie" << std::endl;
  }
}

void Tmp1075Handler::doStartUp() {
  // In any other mode a call changes nothing. No command has to reach the sensor first, so MODE_ON
  // follows at once.
  if (mode == MODE_STARTING_UP) {
    applyMode(MODE_ON);
  }
}

void Tmp1075Handler::doShutDownStep() { applyMode(MODE_SWITCHING_OFF); }

ReturnCode Tmp1075Handler::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = readNext ? READ_TEMPERATURE : START_ONE_SHOT;
  // Flips when the command is chosen, not when it succeeds, so a failed read is not repeated: the
  // next cycle starts a new conversion.
  readNext = !readNext;
  return buildCommandFromCommand(*id, nullptr, 0);
}

// Every transition ends within the step that starts it.
ReturnCode Tmp1075Handler::buildTransitionDeviceCommand(DeviceCommandId*) {
  return NO_COMMAND_TO_SEND;
}

// The data of a command are not used.
ReturnCode Tmp1075Handler::buildCommandFromCommand(DeviceCommandId deviceCommand, const uint8_t*,
                                                   size_t) {
  switch (deviceCommand) {
    case READ_TEMPERATURE:
      commandBuffer[0] = TEMPERATURE_REGISTER;
      rawPacketLen = 1;
      expectReply = true;
      break;
    case START_ONE_SHOT:
      commandBuffer[0] = CONFIGURATION_REGISTER;
      // The sensor takes a one-shot request in its shutdown state and returns there after the
      // conversion, so both bits are written together.
      commandBuffer[1] = CONFIG_ONE_SHOT | CONFIG_SHUTDOWN;
      commandBuffer[2] = 0x00;
      rawPacketLen = 3;
      break;
    default:
      // Leaves before rawPacket is set, so an unknown id does not point the base at new data.
      return COMMAND_NOT_HANDLED;
  }
  // Only the address is handed on. The buffer is a member so that the bytes outlive this call; the
  // next command overwrites them.
  rawPacket = commandBuffer;
  return RESULT_OK;
}

// The reply is taken as two bytes whatever was received; the base refuses more than it read.
ReturnCode Tmp1075Handler::scanForReply(const uint8_t*, size_t, DeviceCommandId* foundId,
                                        size_t* foundLen) {
  if (!expectReply) {
    return SKIP_REPLY_DATA;
  }
  // Cleared on use: one read command lets one reply through, and further data are skipped until
  // the next read.
  expectReply = false;
  *foundId = READ_TEMPERATURE;
  *foundLen = READ_REPLY_LEN;
  return RESULT_OK;
}

ReturnCode Tmp1075Handler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  if (id != READ_TEMPERATURE) {
    return DEVICE_REPLY_ID_UNKNOWN;
  }
  // Relies on packet holding the two bytes that scanForReply announced as READ_REPLY_LEN.
  float temperature = temperatureC(packet[0], packet[1]);
  infoStream << "Tmp1075 with object id: 0x" << std::hex << getIdentifier() << std::dec
             << ": Temperature: " << temperature << " °C" << std::endl;
  ReturnCode read = updateDataset(dataset, [&] { dataset.temperatureCelcius.value = temperature; });
  if (read != RESULT_OK) {
    // Only the local copy: nothing reaches the pool, which keeps what it had.
    dataset.setDataValid(false, true);
    return read;
  }
  return RESULT_OK;
}

void Tmp1075Handler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&dataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

uint32_t Tmp1075Handler::getTransitionTimeoutMs(Mode, Mode) { return TRANSITION_TIMEOUT_MS; }

ReturnCode Tmp1075Handler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                      LocalDataPoolManager& manager) {
  // The map gets the address of a member, so this handler must outlive the map's use of it.
  localDataPoolMap.emplace(TEMPERATURE_C_TMP1075, &temperatureEntry);
  return manager.subscribePeriodic(dataset.getSetSid(), false, HK_INTERVAL_S, false);
}
