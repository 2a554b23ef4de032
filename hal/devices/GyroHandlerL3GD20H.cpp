/*
 * Turns start-up states and device commands into register transfers for the gyroscope, and the
 * replies into rates and a temperature. The build methods leave a transfer in the shared command
 * buffer; scanForReply names the answer and interpretDeviceReply evaluates it. doStartUp leaves
 * the configure and check states only once commandExecuted is set, which the interpreting methods
 * do. ctrl holds the confirmed registers and requestedCtrl the ones being written; each full
 * readout is compared with ctrl before its counts are scaled with sensitivity.
 */
#include "hal/devices/GyroHandlerL3GD20H.h"

#include <algorithm>
#include <cmath>

#include "hal/devices/sensorConversions.h"

using namespace L3GD20H;

namespace {

// 0x80 | 0x40 | 0x20 gives 0xE0: a read that starts at control register 1 and steps through the
// registers, so both read commands share it and differ only in length.
constexpr uint8_t READ_CTRL_FROM_START = READ_FLAG | AUTO_INCREMENT_FLAG | CTRL_REG_1;
constexpr uint8_t WRITE_CTRL_FROM_START = AUTO_INCREMENT_FLAG | CTRL_REG_1;

// The length counts the address byte as well as the registers. 0 marks an id without a transfer,
// which scanForReply tests for.
constexpr size_t commandLength(DeviceCommandId id) {
  switch (id) {
    case READ_ALL:
      return READ_ALL_LEN;
    case WRITE_CTRL:
      return WRITE_CTRL_LEN;
    case READ_CTRL:
      return READ_CTRL_LEN;
    default:
      return 0;
  }
}

}  // namespace

GyroHandlerL3GD20H::GyroHandlerL3GD20H(ObjectId objectId, ObjectId comInterfaceId,
                                       CookieIF* cookie, uint32_t transitionTimeMs)
    : DeviceHandlerBase(objectId, comInterfaceId, cookie, nullptr, 20),
      transitionTimeMs(transitionTimeMs) {}

void GyroHandlerL3GD20H::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&dataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

ReturnCode GyroHandlerL3GD20H::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                          LocalDataPoolManager& manager) {
  // The map gets the addresses of members, so these entries must stay in place for as long as the
  // pool is used.
  localDataPoolMap.emplace(ANG_VELOC_X, &rateEntries[0]);
  localDataPoolMap.emplace(ANG_VELOC_Y, &rateEntries[1]);
  localDataPoolMap.emplace(ANG_VELOC_Z, &rateEntries[2]);
  localDataPoolMap.emplace(TEMPERATURE, &temperatureEntry);
  return manager.subscribePeriodic(dataset.getSetSid(), false, 10.0f, false);
}

// A new mode restarts the sequence; buildTransitionDeviceCommand then sends nothing until
// doStartUp has moved on to STATE_CONFIGURE.
void GyroHandlerL3GD20H::onModeChanged() { startUpState = STATE_NONE; }

void GyroHandlerL3GD20H::doStartUp() {
  switch (startUpState) {
    case STATE_NONE:
      startUpState = STATE_CONFIGURE;
      break;
    case STATE_CONFIGURE:
      if (commandExecuted) {
        // Clearing the flag makes the check state wait for its own reply instead of passing on
        // that of the write.
        commandExecuted = false;
        startUpState = STATE_CHECK;
      }
      break;
    case STATE_CHECK:
      if (commandExecuted) {
        commandExecuted = false;
        startUpState = STATE_DONE;
        applyMode(TRANSITION_TO_ON);
      }
      break;
    default:
      break;
  }
}

void GyroHandlerL3GD20H::doShutDownStep() { applyMode(MODE_SWITCHING_OFF); }

ReturnCode GyroHandlerL3GD20H::buildNormalDeviceCommand(DeviceCommandId* id) {
  *id = READ_ALL;
  return buildRead(READ_ALL);
}

ReturnCode GyroHandlerL3GD20H::buildTransitionDeviceCommand(DeviceCommandId* id) {
  switch (startUpState) {
    case STATE_CONFIGURE:
      *id = WRITE_CTRL;
      // An earlier command may have left other values in requestedCtrl, so start-up sets the
      // defaults again.
      requestedCtrl = DEFAULT_CTRL;
      return buildWriteCtrl();
    case STATE_CHECK:
      *id = READ_ALL;
      return buildRead(READ_ALL);
    default:
      return NO_COMMAND_TO_SEND;
  }
}

ReturnCode GyroHandlerL3GD20H::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                       const uint8_t* commandData,
                                                       size_t commandDataLen) {
  switch (deviceCommand) {
    case READ_ALL:
    case READ_CTRL:
      return buildRead(deviceCommand);
    case WRITE_CTRL:
      // The data must be exactly the five register values, because the copy below reads that many
      // bytes and fills the whole array.
      if (commandData == nullptr || commandDataLen != CTRL_REG_COUNT) {
        return INVALID_COMMAND_PARAMETER;
      }
      std::copy(commandData, commandData + CTRL_REG_COUNT, requestedCtrl.begin());
      return buildWriteCtrl();
    default:
      return COMMAND_NOT_HANDLED;
  }
}

// rawPacket takes the buffer of the command member, which the next build reuses. The result of the
// build passes through unchanged.
ReturnCode GyroHandlerL3GD20H::useCommand(ReturnCode built) {
  rawPacket = command.data();
  rawPacketLen = command.size();
  return built;
}

ReturnCode GyroHandlerL3GD20H::buildRead(DeviceCommandId id) {
  return useCommand(command.read(READ_CTRL_FROM_START, commandLength(id)));
}

// The copies change when the write was done (its reply), so a write that failed leaves them
// as the chip still holds them.
ReturnCode GyroHandlerL3GD20H::buildWriteCtrl() {
  return useCommand(command.write(WRITE_CTRL_FROM_START, requestedCtrl));
}

// Every transfer answers the command that was sent, byte for byte.
ReturnCode GyroHandlerL3GD20H::scanForReply(const uint8_t* start, size_t remainingSize,
                                            DeviceCommandId* foundId, size_t* foundLen) {
  (void)start;
  *foundId = getPendingCommandId();
  // An unknown id has length 0. It then takes the whole remainder, and interpretDeviceReply
  // refuses it.
  size_t expected = commandLength(*foundId);
  *foundLen = expected != 0 ? expected : remainingSize;
  return RESULT_OK;
}

ReturnCode GyroHandlerL3GD20H::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  switch (id) {
    case WRITE_CTRL:
      // The reply confirms the write, so ctrl takes the requested values first and the sensitivity
      // follows from them. Index 3 is control register 4 (0x20 + 3): the default 0x40 has full
      // scale bits 0 and gives 0.00875 degrees per second per count.
      ctrl = requestedCtrl;
      sensitivity = sensitivityDps(ctrl[3]);
      commandExecuted = true;
      return RESULT_OK;
    case READ_CTRL: {
      CtrlRegisters readBack{};
      if (!parseCtrl(packet, READ_CTRL_LEN, readBack) || readBack != ctrl) {
        startUpState = STATE_CONFIGURE;
        return DEVICE_REPLY_MISMATCH;
      }
      commandExecuted = true;
      return RESULT_OK;
    }
    case READ_ALL:
      return interpretReadAll(packet);
    default:
      return COMMAND_NOT_HANDLED;
  }
}

ReturnCode GyroHandlerL3GD20H::interpretReadAll(const uint8_t* packet) {
  Readout readout;
  if (!parseReadAll(packet, READ_ALL_LEN, readout)) {
    return DEVICE_REPLY_MISMATCH;
  }
  // A silent chip reads as all ones; all zeros only where the copies themselves are zero.
  const bool zerosPossible = std::all_of(ctrl.begin(), ctrl.end(), [](uint8_t v) { return v == 0; });
  // Byte 0 is the address phase and holds no register, so the test covers the 14 bytes after it.
  // It precedes the register comparison because a dead chip invalidates the dataset, while a
  // mismatch leaves the old values and their validity alone.
  if (sensors::readsAsDeadChip(packet + 1, READ_ALL_LEN - 1, zerosPossible)) {
    invalidateDataset(dataset);
    return DEVICE_REPLY_INVALID;
  }
  if (readout.ctrl != ctrl) {
    return DEVICE_REPLY_MISMATCH;
  }
  // A good readout counts as a start-up step only in the check state; cyclic reads outside it
  // leave the flag alone.
  if (startUpState == STATE_CHECK) {
    commandExecuted = true;
  }
  LocalPoolVariable<float>* rates[3] = {&dataset.angVelocX, &dataset.angVelocY,
                                        &dataset.angVelocZ};
  fillDataset(dataset, [&] {
    for (size_t axis = 0; axis < 3; axis++) {
      // At the default sensitivity 27000 counts are 236.25 degrees per second and pass, while
      // 30000 are 262.5 and fail.
      float rate = rateDps(readout.rates[axis], sensitivity);
      // Out of limits: the variable keeps its last value, marked invalid.
      bool inLimits = std::fabs(rate) < absLimits[axis];
      if (inLimits) {
        rates[axis]->value = rate;
      }
      // Validity is kept per axis, so one axis out of limits does not invalidate the other two.
      rates[axis]->setDataValid(inLimits);
    }
    dataset.temperature.value = temperatureC(readout.outTemp);
    dataset.temperature.setDataValid(true);
  });
  return RESULT_OK;
}

uint32_t GyroHandlerL3GD20H::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return transitionTimeMs;
}
