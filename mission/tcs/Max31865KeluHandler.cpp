/*
 * Takes one RTD through its modes by asking the reader for a state and waiting until the exchange
 * record confirms it. currentRequest holds the state asked for, and buildTransitionDeviceCommand
 * turns it into the request byte. interpretDeviceReply sets transitionDone when a record matches
 * the request, and the start-up and transition steps then apply the next mode. Shut-down is the
 * exception: it stops awaiting records first and so finishes without a confirmation.
 */
#include "mission/tcs/Max31865KeluHandler.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

using namespace MAX31865;

Max31865KeluHandler::Max31865KeluHandler(ObjectId objectId, ObjectId comIF,
                                         Max31865ReaderCookie* cookie)
    : DeviceHandlerBase(objectId, comIF, cookie, nullptr, COMMAND_QUEUE_DEPTH),
      readerDbSize(readerDb.serializedLength()) {}

void Max31865KeluHandler::setDeviceInfo(uint8_t index, const std::string& text) {
  rtdIndex = index;
  location = text;
}

// Clearing the flag keeps the confirmation of an earlier request from ending the new step.
void Max31865KeluHandler::enterState(RtdHandlerState next) {
  currentRequest = next;
  transitionDone = false;
}

void Max31865KeluHandler::enableExchangeReply(bool enable) {
  setPeriodicReplyEnabled(enable, RTD_EXCHANGE_REPLY);
  exchangeReplyEnabled = enable;
}

void Max31865KeluHandler::doStartUp() {
  // Has to be on before a confirmation can arrive, since scanForReply drops records while they are
  // not awaited.
  enableExchangeReply(true);
  if (currentRequest == STATE_NONE || currentRequest == STATE_OFF) {
    enterState(STATE_ON);
  } else if (transitionDone) {
    applyMode(MODE_ON);
  }
}

void Max31865KeluHandler::doShutDownStep() {
  enableExchangeReply(false);
  // The first call only asks for OFF, leaving room for the request to be sent; the next call
  // completes the shut-down.
  if (currentRequest != STATE_OFF) {
    enterState(STATE_OFF);
    return;
  }
  transitionDone = true;
  applyMode(MODE_SWITCHING_OFF);
}

void Max31865KeluHandler::doTransitionStep(Mode modeFrom, Submode subModeFrom) {
  if (mode != TRANSITION_TO_NORMAL) {
    DeviceHandlerBase::doTransitionStep(modeFrom, subModeFrom);
    return;
  }
  if (currentRequest != STATE_ACTIVE) {
    enterState(STATE_ACTIVE);
  } else if (transitionDone) {
    applyMode(MODE_NORMAL);
  }
}

ReturnCode Max31865KeluHandler::buildNormalDeviceCommand(DeviceCommandId*) {
  // Normal mode sends nothing: the records arrive as a periodic reply without a request.
  return NO_COMMAND_TO_SEND;
}

ReturnCode Max31865KeluHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  // The states and request codes are numbered differently, so a cast would not do: STATE_ON is 1
  // but RTD_CMD_ON is 0, and STATE_OFF is 3 but RTD_CMD_OFF is 5.
  switch (currentRequest) {
    case STATE_ON:
      *id = RTD_CMD_ON;
      break;
    case STATE_ACTIVE:
      *id = RTD_CMD_ACTIVE;
      break;
    case STATE_OFF:
      *id = RTD_CMD_OFF;
      break;
    default:
      return NO_COMMAND_TO_SEND;
  }
  return buildCommand(*id);
}

// The data of a command from outside is not used.
ReturnCode Max31865KeluHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                        const uint8_t*, size_t) {
  // The threshold requests are turned down here too, although the reader's codes include them.
  if (deviceCommand != RTD_CMD_ON && deviceCommand != RTD_CMD_ACTIVE &&
      deviceCommand != RTD_CMD_OFF) {
    return NO_COMMAND_TO_SEND;
  }
  return buildCommand(deviceCommand);
}

ReturnCode Max31865KeluHandler::buildCommand(DeviceCommandId id) {
  commandBuffer[0] = static_cast<uint8_t>(id);
  // Points at a member, so the byte outlives this call.
  rawPacket = commandBuffer;
  rawPacketLen = 1;
  return RESULT_OK;
}

ReturnCode Max31865KeluHandler::scanForReply(const uint8_t*, size_t remainingSize,
                                             DeviceCommandId* foundId, size_t* foundLen) {
  // Neither while powering on nor while the record is not awaited (shut-down): a record then
  // is no unrequested reply.
  if (mode == MODE_SWITCHING_ON || mode == MODE_WAIT_POWER_ON || !exchangeReplyEnabled) {
    return DROP_REMAINING_DATA;
  }
  // All the remaining data must be exactly one record; a longer or shorter reply is refused whole.
  if (remainingSize != readerDbSize) {
    errorStream << "Invalid reply from RTD reader detected, reply size " << remainingSize
                << " not equal to exchange struct size " << readerDbSize << std::endl;
    return DEVICE_REPLY_INVALID;
  }
  *foundId = RTD_EXCHANGE_REPLY;
  *foundLen = remainingSize;
  return RESULT_OK;
}

ReturnCode Max31865KeluHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  if (id != RTD_EXCHANGE_REPLY) {
    return DEVICE_REPLY_ID_UNKNOWN;
  }
  size_t remaining = readerDbSize;
  ReturnCode result = readerDb.deserialize(&packet, &remaining, ByteOrder::HOST);
  if (result != RESULT_OK) {
    return result;
  }
  // Mode and request must both fit, so a record showing the RTD configured cannot complete the
  // step to normal, which needs it active.
  if ((mode == TRANSITION_TO_NORMAL && readerDb.isActive && currentRequest == STATE_ACTIVE) ||
      (mode == MODE_STARTING_UP && readerDb.isConfigured && currentRequest == STATE_ON)) {
    transitionDone = true;
  }
  ReturnCode read = fillDataset(sensorDataset, [&] {
    sensorDataset.temperatureCelcius.value = temperatureC(readerDb.rtdCode);
    // A code the reader has not measured is no temperature.
    sensorDataset.temperatureCelcius.setDataValid(readerDb.isActive);
  });
  // A failed dataset access only costs this update; the record still counts as received, and a
  // confirmation noted above stands.
  if (read != RESULT_OK) {
    warningStream << "Max31865KeluHandler: Failed to read sensor dataset" << std::endl;
  }
  return RESULT_OK;
}

void Max31865KeluHandler::setUpCommandAndReplyMaps() {
  LocalPoolDataSetBase* const datasets[] = {&sensorDataset};
  registerCommandTable(COMMAND_TABLE, datasets);
}

uint32_t Max31865KeluHandler::getTransitionTimeoutMs(Mode, Mode) { return TRANSITION_TIMEOUT_MS; }

ReturnCode Max31865KeluHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                           LocalDataPoolManager& manager) {
  // The map receives the addresses of members, so the handler has to live as long as the map uses
  // them.
  localDataPoolMap.emplace(RTD_VALUE, &rtdValueEntry);
  localDataPoolMap.emplace(TEMPERATURE_C, &temperatureEntry);
  localDataPoolMap.emplace(LAST_FAULT_BYTE, &lastFaultEntry);
  localDataPoolMap.emplace(FAULT_BYTE, &faultEntry);
  return manager.subscribePeriodic(sensorDataset.getSetSid(), false, HK_INTERVAL_S, false);
}
