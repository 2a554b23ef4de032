/*
 * Takes a magnetometer through identification, setup and a register check, then alternates between
 * field and temperature reads. The build methods leave a transfer in the shared command buffer;
 * scanForReply recognises and checks the answer, and interpretDeviceReply stores the measurements
 * or confirms a changed setting. During start-up a checked identity or full readout sets
 * commandExecuted, which lets doStartUp go on. Every full readout is compared with ctrl, so ctrl
 * has to follow what was written to the chip, while requestedCtrl holds a change that is still
 * unconfirmed.
 */
#include "hal/devices/MgmLIS3MDLHandler.h"

#include <cmath>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/devices/sensorConversions.h"

using namespace MGMLIS3MDL;

namespace {

constexpr uint8_t READ_ALL_FROM_CTRL1 = READ_FLAG | AUTO_INCREMENT_FLAG | CTRL_REG1;
constexpr uint8_t WRITE_ALL_FROM_CTRL1 = AUTO_INCREMENT_FLAG | CTRL_REG1;
constexpr uint8_t READ_TEMPERATURE_REGS = READ_FLAG | AUTO_INCREMENT_FLAG | TEMP_OUT_L;
// The identity is a single register, so this address (0x8F) needs no auto-increment flag, unlike
// the other three.
constexpr uint8_t READ_IDENTITY = READ_FLAG | WHO_AM_I;

}  // namespace

MgmLIS3MDLHandler::MgmLIS3MDLHandler(ObjectId objectId, ObjectId comInterfaceId, CookieIF* cookie,
                                     uint32_t transitionTimeMs)
    : DeviceHandlerBase(objectId, comInterfaceId, cookie, nullptr, 20),
      transitionTimeMs(transitionTimeMs) {}

void MgmLIS3MDLHandler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&dataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

ReturnCode MgmLIS3MDLHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                         LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(FIELD_STRENGTHS, &fieldEntry);
  localDataPoolMap.emplace(TEMPERATURE_CELCIUS, &temperatureEntry);
  return manager.subscribePeriodic(dataset.getSetSid(), false, 10.0f, false);
}

// Each mode change sends the sequence back to its start, so the next start-up identifies the chip
// again before it writes anything.
void MgmLIS3MDLHandler::onModeChanged() { startUpState = STATE_NONE; }

void MgmLIS3MDLHandler::doStartUp() {
  switch (startUpState) {
    case STATE_NONE:
      startUpState = STATE_IDENTIFY;
      break;
    case STATE_IDENTIFY:
      if (commandExecuted) {
        // Without this the identity reply would also satisfy the register check two states later.
        commandExecuted = false;
        startUpState = STATE_SETUP;
      }
      break;
    case STATE_SETUP:
      // The setup state waits for no reply. Whether the write arrived shows in the next state,
      // where checkReply compares the registers read back with ctrl.
      startUpState = STATE_CHECK_REGISTERS;
      break;
    case STATE_CHECK_REGISTERS:
      if (commandExecuted) {
        commandExecuted = false;
        applyMode(TRANSITION_TO_ON);
      }
      break;
    default:
      break;
  }
}

void MgmLIS3MDLHandler::doShutDownStep() { applyMode(MODE_SWITCHING_OFF); }

ReturnCode MgmLIS3MDLHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = readTemperatureNext ? READ_TEMPERATURE : READ_ALL;
  // The flag flips with every build, so the field and the temperature are each refreshed by every
  // second cyclic command.
  readTemperatureNext = !readTemperatureNext;
  return buildRead(*id);
}

// Start-up commands follow the state that doStartUp has reached. While a state waits for its
// reply, another call builds the same command again, which repeats a failed identification or
// register check.
ReturnCode MgmLIS3MDLHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  switch (startUpState) {
    case STATE_IDENTIFY:
      *id = IDENTIFY;
      return buildRead(IDENTIFY);
    case STATE_SETUP:
      *id = SETUP;
      return buildSetupCommand();
    case STATE_CHECK_REGISTERS:
      *id = READ_ALL;
      return buildRead(READ_ALL);
    default:
      return NO_COMMAND_TO_SEND;
  }
}

ReturnCode MgmLIS3MDLHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                      const uint8_t* commandData,
                                                      size_t commandDataLen) {
  switch (deviceCommand) {
    case READ_ALL:
    case READ_TEMPERATURE:
    case IDENTIFY:
      return buildRead(deviceCommand);
    case SETUP:
      return buildSetupCommand();
    case TEMPERATURE_SENSOR:
      return buildTemperatureSensorCommand(commandData, commandDataLen);
    case OPERATING_MODE:
      return buildOperatingModeCommand(commandData, commandDataLen);
    default:
      return COMMAND_NOT_HANDLED;
  }
}

ReturnCode MgmLIS3MDLHandler::buildSetupCommand() {
  // Unlike the setting commands, the setup changes ctrl before the chip has answered, and
  // interpretDeviceReply does not touch it for SETUP. From here on a full readout must show the
  // defaults, and settings made by earlier commands are dropped.
  ctrl = DEFAULT_CTRL;
  requestedCtrl = ctrl;
  return buildWriteAll();
}

ReturnCode MgmLIS3MDLHandler::buildTemperatureSensorCommand(const uint8_t* commandData,
                                                            size_t commandDataLen) {
  // Null or empty data returns before the event is raised; a wrong length or an unknown value is
  // refused after it.
  if (commandData == nullptr || commandDataLen == 0) {
    return INVALID_COMMAND_PARAMETER;
  }
  raiseEvent(CHANGE_OF_SETUP_PARAMETER, 0, 0);
  if (commandDataLen != 1) {
    return INVALID_COMMAND_LENGTH;
  }
  // Starting from the confirmed registers keeps an earlier request that failed from slipping into
  // this write.
  requestedCtrl = ctrl;
  // Data byte 0 turns the temperature sensor on and 1 turns it off. With the default 0xDC, a 1
  // clears bit 7 and gives 0x5C.
  switch (commandData[0]) {
    case 0:
      requestedCtrl[0] |= CTRL1_TEMP_EN;
      break;
    case 1:
      requestedCtrl[0] &= static_cast<uint8_t>(~CTRL1_TEMP_EN);
      break;
    default:
      return INVALID_COMMAND_PARAMETER;
  }
  // Only control register 1 changes, so the transfer has two bytes, the same size as an identity
  // read. scanForReply therefore needs the pending command to tell the two apart.
  const uint8_t value[] = {requestedCtrl[0]};
  return useCommand(command.write(CTRL_REG1, value));
}

ReturnCode MgmLIS3MDLHandler::buildOperatingModeCommand(const uint8_t* commandData,
                                                        size_t commandDataLen) {
  raiseEvent(CHANGE_OF_SETUP_PARAMETER, 0, 0);
  if (commandData == nullptr || commandDataLen != 1) {
    return INVALID_COMMAND_LENGTH;
  }
  // An unknown mode writes the registers unchanged.
  requestedCtrl = ctrl;
  // The mode lies in control registers 1 and 4, which are not adjacent, so the whole block is
  // written in one transfer.
  if (commandData[0] <= 3) {
    applyOperatingMode(requestedCtrl, commandData[0]);
  }
  return buildWriteAll();
}

// Hands the buffer of the command member to the base class. The next build reuses that buffer, so
// only one command can be prepared at a time.
ReturnCode MgmLIS3MDLHandler::useCommand(ReturnCode built) {
  rawPacket = command.data();
  rawPacketLen = command.size();
  return built;
}

ReturnCode MgmLIS3MDLHandler::buildRead(DeviceCommandId id) {
  switch (id) {
    case READ_ALL:
      return useCommand(command.read(READ_ALL_FROM_CTRL1, READ_ALL_LEN));
    case READ_TEMPERATURE:
      return useCommand(command.read(READ_TEMPERATURE_REGS, READ_TEMPERATURE_LEN));
    // The callers pass just the three read commands, so the default branch is the identity read.
    default:
      return useCommand(command.read(READ_IDENTITY, IDENTIFY_LEN));
  }
}

// Commands 4 and 5 change the copies only once the chip acknowledged the write (its reply), so
// a write that failed leaves them as the chip still holds them.
ReturnCode MgmLIS3MDLHandler::buildWriteAll() {
  return useCommand(command.write(WRITE_ALL_FROM_CTRL1, requestedCtrl));
}

// One transfer is one reply, known by its size. A 2- or 6-byte reply belongs to the pending
// command: the acknowledgement of an operating mode command has the size of the setup's.
ReturnCode MgmLIS3MDLHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                           DeviceCommandId* foundId, size_t* foundLen) {
  *foundLen = remainingSize;
  DeviceCommandId pending = getPendingCommandId();
  // The four accepted sizes are 15, 3, 6 and 2 bytes. Everything else, including an empty reply,
  // is refused here, which is why checkReply can read start[0] and start[1] without a length test.
  switch (remainingSize) {
    case READ_ALL_LEN:
      *foundId = READ_ALL;
      break;
    case READ_TEMPERATURE_LEN:
      *foundId = READ_TEMPERATURE;
      break;
    case SETUP_LEN:
      *foundId = pending == OPERATING_MODE ? OPERATING_MODE : SETUP;
      break;
    case IDENTIFY_LEN:
      *foundId = pending;
      break;
    default:
      return DEVICE_REPLY_INVALID;
  }
  ReturnCode result = checkReply(start, remainingSize, *foundId);
  // Outside start-up the flag stays untouched, so a cyclic readout cannot stand in for a start-up
  // reply. The temperature and write replies do not set it either.
  if (result == RESULT_OK && mode == MODE_STARTING_UP &&
      (*foundId == READ_ALL || *foundId == IDENTIFY)) {
    commandExecuted = true;
  }
  return result;
}

// A chip that keeps answering wrongly does so every cycle: its line once, then a count.
void MgmLIS3MDLHandler::printOnce(RepeatedLine& line, const char* text) {
  line.occurred(
      [&](uint32_t more) { warningStream << text << RepeatedLine::countSuffix(more) << std::endl; });
}

ReturnCode MgmLIS3MDLHandler::checkReply(const uint8_t* start, size_t size, DeviceCommandId id) {
  // A silent chip reads as all ones (a temperature of 24.875 degrees C), one stuck low as all
  // zeros: no measurement, so the set goes invalid.
  if ((id == READ_ALL || id == READ_TEMPERATURE) && sensors::readsAsDeadChip(start, size)) {
    invalidateDataset(dataset);
    return DEVICE_REPLY_INVALID;
  }
  if (id == READ_ALL) {
    Readout readout;
    // The comparison uses the confirmed copy, so a chip that fell back to other settings is
    // noticed before its counts are scaled wrongly. This path leaves the dataset as it was.
    if (!parseReadAll(start, size, readout) || readout.ctrl != ctrl) {
      printOnce(registerWarning, "MGMHandlerLIS3MDL::scanForReply: Invalid registers!");
      return DEVICE_REPLY_INVALID;
    }
  } else if (id == IDENTIFY && start[1] != DEVICE_ID) {
    printOnce(identityWarning, "MGMHandlerLIS3MDL::scanForReply: Device identification failed!");
    return DEVICE_REPLY_INVALID;
  }
  // Each reply that got this far must also begin with the 0xFF that the chip shifts out during the
  // address byte.
  return start[0] == ADDRESS_PHASE_REPLY ? RESULT_OK : DEVICE_REPLY_INVALID;
}

ReturnCode MgmLIS3MDLHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  switch (id) {
    case READ_ALL:
      return interpretField(packet);
    case READ_TEMPERATURE:
      return interpretTemperature(packet);
    case TEMPERATURE_SENSOR:
    case OPERATING_MODE:
      // The acknowledged write becomes the confirmed state, and from now on full readouts are
      // compared with it and scaled by it.
      ctrl = requestedCtrl;
      return RESULT_OK;
    case SETUP:
    case IDENTIFY:
      return RESULT_OK;
    default:
      return DEVICE_REPLY_ID_UNKNOWN;
  }
}

ReturnCode MgmLIS3MDLHandler::interpretField(const uint8_t* packet) {
  Readout readout;
  if (!parseReadAll(packet, READ_ALL_LEN, readout)) {
    return DEVICE_REPLY_INVALID;
  }
  // checkReply has matched the registers with ctrl, so ctrl[1] is the scale these counts were
  // taken at. With 0 there, 3421 counts are 50 uT.
  float sensitivity = sensitivityGauss(ctrl[1]);
  fillDataset(dataset, [&] {
    bool allInLimits = true;
    for (size_t axis = 0; axis < 3; axis++) {
      float field = fieldMicroTesla(readout.field[axis], sensitivity);
      // Out of limits: the axis keeps its last value and the vector is invalid.
      if (std::fabs(field) < absLimits[axis]) {
        dataset.fieldStrengths[axis] = field;
      } else {
        allInLimits = false;
      }
    }
    // The vector has a single validity flag, so one axis out of limits invalidates all three,
    // although the others may hold new values.
    dataset.fieldStrengths.setDataValid(allInLimits);
  });
  return RESULT_OK;
}

ReturnCode MgmLIS3MDLHandler::interpretTemperature(const uint8_t* packet) {
  int16_t counts = 0;
  if (!parseTemperature(packet, READ_TEMPERATURE_LEN, counts)) {
    return DEVICE_REPLY_INVALID;
  }
  // Only the temperature and its flag are written, so the field from the previous full readout
  // keeps its own validity.
  fillDataset(dataset, [&] {
    dataset.temperature.value = temperatureC(counts);
    dataset.temperature.setDataValid(true);
  });
  return RESULT_OK;
}

// Every transition gets the time passed to the constructor, whichever modes it connects.
uint32_t MgmLIS3MDLHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return transitionTimeMs;
}
