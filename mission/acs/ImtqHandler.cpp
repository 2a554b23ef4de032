/*
 * Turns device command ids into bytes for the magnetorquer board and turns its replies into pool
 * datasets or a report to the commander. Commands are built in one member buffer, which the raw
 * packet pointer then refers to, so only one command can be outstanding there at a time. For a
 * reply, scanForReply derives id and length from the first byte, and interpretDeviceReply checks
 * the status byte before it lets a fill or report function decode the payload. Payloads are first
 * decoded into local variables and then stored through updateDataset. The rest sets up the command
 * table, the pool entries and the periodic housekeeping.
 */
#include "mission/acs/ImtqHandler.h"

#include <algorithm>

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

using namespace IMTQ;

namespace {

// The code byte of every command that carries nothing else.
uint8_t plainCommandCode(DeviceCommandId id) {
  // The dipole command and the six self-tests are missing here because they carry parameters;
  // buildCommandFromCommand must deal with them before it asks for a plain code.
  switch (id) {
    case GET_ENG_HK_DATA:
      return cc::GET_ENG_HK_DATA;
    case GET_COMMANDED_DIPOLE:
      return cc::GET_COMMANDED_DIPOLE;
    case START_MTM_MEASUREMENT:
      return cc::START_MTM_MEASUREMENT;
    case GET_CAL_MTM_MEASUREMENT:
      return cc::GET_CAL_MTM_MEASUREMENT;
    case GET_RAW_MTM_MEASUREMENT:
      return cc::GET_RAW_MTM_MEASUREMENT;
    case GET_SELF_TEST_RESULT:
      return cc::GET_SELF_TEST_RESULT;
    // Zero is no command code of this board, so the caller can take it as "no such command".
    default:
      return 0;
  }
}

// The length counts the whole reply, code echo and status byte included.
struct ReplyCode {
  uint8_t code;
  DeviceCommandId id;
  size_t length;
};
// What the scan finds by the first byte; a self-test acknowledgement (0x08) names the pending
// command instead.
constexpr ReplyCode REPLY_CODES[] = {
    {cc::GET_ENG_HK_DATA, GET_ENG_HK_DATA, SIZE_ENG_HK_DATA_REPLY},
    {cc::START_ACTUATION_DIPOLE, START_ACTUATION_DIPOLE, SIZE_STATUS_REPLY},
    {cc::GET_COMMANDED_DIPOLE, GET_COMMANDED_DIPOLE, SIZE_GET_COMMANDED_DIPOLE_REPLY},
    {cc::START_MTM_MEASUREMENT, START_MTM_MEASUREMENT, SIZE_STATUS_REPLY},
    {cc::GET_CAL_MTM_MEASUREMENT, GET_CAL_MTM_MEASUREMENT, SIZE_MTM_REPLY},
    {cc::GET_RAW_MTM_MEASUREMENT, GET_RAW_MTM_MEASUREMENT, SIZE_MTM_REPLY},
    {cc::GET_SELF_TEST_RESULT, GET_SELF_TEST_RESULT, SIZE_SELF_TEST_RESULTS},
};

// The field is the low half of the status byte, as parseStatusByte masks it.
struct StatusError {
  uint8_t field;
  const char* message;
  ReturnCode code;
};
// Value 6 and the values above 7 have no row and end up as CMD_ERR_UNKNOWN.
constexpr StatusError STATUS_ERRORS[] = {
    {1, "Command rejected without reason", REJECTED_WITHOUT_REASON},
    {2, "Command has invalid command code", INVALID_COMMAND_CODE},
    {3, "Command has missing parameter", PARAMETER_MISSING},
    {4, "Command has invalid parameter", PARAMETER_INVALID},
    {5, "CC unavailable", CC_UNAVAILABLE},
    {7, "IMQT replied internal processing error", INTERNAL_PROCESSING_ERROR},
};

}  // namespace

// The order of the dataset list matters: a set stands at its set id minus one, and
// handleSelfTestReply computes its index from that. The sets are declared before the list in the
// class, so they are constructed before their addresses are stored.
IMTQHandler::IMTQHandler(ObjectId objectId, ObjectId comIF, CookieIF* comCookie,
                         uint8_t powerSwitch)
    : DeviceHandlerBase(objectId, comIF, comCookie, nullptr, 20),
      powerSwitch(powerSwitch),
      datasets{&engHkDataset,        &calMtmMeasurementSet, &rawMtmMeasurementSet,
               &posXselfTestDataset, &negXselfTestDataset,  &posYselfTestDataset,
               &negYselfTestDataset, &posZselfTestDataset,  &negZselfTestDataset} {
  if (comCookie == nullptr) {
    errorStream << "IMTQHandler: Invalid com cookie" << std::endl;
  }
}

// The mode changes in the first call, as there is no device traffic to wait for.
void IMTQHandler::doStartUp() { applyMode(TRANSITION_TO_ON); }

void IMTQHandler::doShutDownStep() { applyMode(MODE_SWITCHING_OFF); }

// The step moves on before the command is built, whatever the build returns. From step 3, the raw
// measurement, (3 + 1) % 4 leads back to housekeeping. The measurement start has to stay ahead of
// the two reads that fetch its values.
ReturnCode IMTQHandler::buildNormalDeviceCommand(DeviceCommandId* id) {
  static constexpr DeviceCommandId SEQUENCE[] = {GET_ENG_HK_DATA, START_MTM_MEASUREMENT,
                                                 GET_CAL_MTM_MEASUREMENT, GET_RAW_MTM_MEASUREMENT};
  *id = SEQUENCE[normalSequenceStep % std::size(SEQUENCE)];
  normalSequenceStep = (normalSequenceStep + 1) % std::size(SEQUENCE);
  // Passing no data works because all four commands of the sequence are a single code byte.
  return buildCommandFromCommand(*id, nullptr, 0);
}

// Neither start-up nor shutdown needs a command, so a transition never sends one.
ReturnCode IMTQHandler::buildTransitionDeviceCommand(DeviceCommandId* id) {
  (void)id;
  return NO_COMMAND_TO_SEND;
}

// The packet pointer refers to the member buffer and not to a copy: the next build overwrites
// these bytes.
ReturnCode IMTQHandler::useCommand(size_t length) {
  rawPacket = commandBuffer.data();
  rawPacketLen = length;
  return RESULT_OK;
}

ReturnCode IMTQHandler::buildCommandFromCommand(DeviceCommandId deviceCommand,
                                                const uint8_t* commandData,
                                                size_t commandDataLen) {
  if (deviceCommand == START_ACTUATION_DIPOLE) {
    return buildDipoleCommand(commandData, commandDataLen);
  }
  // The board takes the axis as its step number, 1 to 6, so the ids must stay consecutive and in
  // step order. Id 7 (+X) gives 1, id 9 (+Y) gives 3 and id 12 (-Z) gives 6.
  if (deviceCommand >= POS_X_SELF_TEST && deviceCommand <= NEG_Z_SELF_TEST) {
    commandBuffer[0] = cc::SELF_TEST_CMD;
    commandBuffer[1] = static_cast<uint8_t>(deviceCommand - POS_X_SELF_TEST + 1);
    return useCommand(2);
  }
  const uint8_t code = plainCommandCode(deviceCommand);
  if (code == 0) {
    return COMMAND_NOT_HANDLED;
  }
  commandBuffer[0] = code;
  return useCommand(1);
}

// Four 16-bit values, big-endian from the ground, little-endian to the board. Exactly eight
// bytes: a shorter block would make the board take bytes that were never given.
ReturnCode IMTQHandler::buildDipoleCommand(const uint8_t* commandData, size_t commandDataLen) {
  if (commandData == nullptr || commandDataLen != DIPOLE_DATA_SIZE) {
    return INVALID_COMMAND_PARAMETER;
  }
  // Each value is read as a number and written back with its bytes swapped: 01 F4 from the ground
  // is 500 and leaves as F4 01.
  ByteReader reader(commandData, commandDataLen);
  ByteWriter writer(commandBuffer.data(), commandBuffer.size());
  writer.write(cc::START_ACTUATION_DIPOLE, ByteOrder::BIG);
  for (int value = 0; value < 4; value++) {
    uint16_t word = 0;
    reader.readBig(word);
    writer.writeLittle(word);
  }
  // One code byte and eight data bytes make nine, which fills the command buffer exactly.
  return useCommand(1 + DIPOLE_DATA_SIZE);
}

// Only the first byte is looked at; the length comes from the table and not from the bytes
// received.
ReturnCode IMTQHandler::scanForReply(const uint8_t* start, size_t remainingSize,
                                     DeviceCommandId* foundId, size_t* foundLen) {
  (void)remainingSize;
  // All six self-tests share this code, so the byte alone cannot tell which command is being
  // answered.
  if (start[0] == cc::SELF_TEST_CMD) {
    return getSelfTestCommandId(foundId, foundLen);
  }
  for (const ReplyCode& reply : REPLY_CODES) {
    if (reply.code == start[0]) {
      *foundId = reply.id;
      *foundLen = reply.length;
      return RESULT_OK;
    }
  }
  invalidCodeLine.occurred([](uint32_t more) {
    debugStream << "IMTQHandler::scanForReply: Reply contains invalid command code"
                << RepeatedLine::countSuffix(more) << std::endl;
  });
  // Makes the caller move on in the data, so the scan can find a known code further along.
  return SKIP_REPLY_DATA;
}

// Gives the repeated-line helper the chance to print the count of the lines it held back, even
// when no further unknown reply arrives.
void IMTQHandler::performOperationHook() {
  invalidCodeLine.settle([](uint32_t more) {
    debugStream << "IMTQHandler::scanForReply: Reply contains invalid command code"
                << RepeatedLine::countSuffix(more) << std::endl;
  });
}

// The status check comes first, so a reply that reports an error never reaches a dataset, which
// keeps its earlier values.
ReturnCode IMTQHandler::interpretDeviceReply(DeviceCommandId id, const uint8_t* packet) {
  if (ReturnCode status = parseStatusByte(packet); status != RESULT_OK) {
    return status;
  }
  switch (id) {
    case GET_ENG_HK_DATA:
      return fillEngHkDataset(packet);
    case GET_COMMANDED_DIPOLE:
      return reportCommandedDipole(packet);
    case GET_CAL_MTM_MEASUREMENT:
      return fillCalibratedMtmDataset(packet);
    case GET_RAW_MTM_MEASUREMENT:
      return fillRawMtmDataset(packet);
    case GET_SELF_TEST_RESULT:
      return handleSelfTestReply(packet);
    default:
      break;
  }
  // These replies are bare acknowledgements: the status byte checked above was all they had to
  // say.
  if (id == START_ACTUATION_DIPOLE || id == START_MTM_MEASUREMENT ||
      (id >= POS_X_SELF_TEST && id <= NEG_Z_SELF_TEST)) {
    return RESULT_OK;
  }
  debugStream << "IMTQHandler::interpretDeviceReply: Unknown device reply id" << std::endl;
  return DEVICE_REPLY_ID_UNKNOWN;
}

ReturnCode IMTQHandler::parseStatusByte(const uint8_t* packet) {
  // Only the low four bits hold the error; the upper four are dropped. A status of 0x12 gives
  // field 2, the invalid command code, while 0x10 counts as success.
  const uint8_t field = packet[1] & 0x0F;
  if (field == 0) {
    return RESULT_OK;
  }
  for (const StatusError& error : STATUS_ERRORS) {
    if (error.field == field) {
      errorStream << "IMTQHandler::parseStatusByte: " << error.message << std::endl;
      return error.code;
    }
  }
  errorStream << "IMTQHandler::parseStatusByte: CMD Error field contains unknown error code "
              << static_cast<unsigned>(field) << std::endl;
  return CMD_ERR_UNKNOWN;
}

// A set whose lock was not had in time stores nothing: the read's code goes to the commander.
ReturnCode IMTQHandler::fillEngHkDataset(const uint8_t* packet) {
  // The reader starts behind the code and status bytes. The 22 bytes left are exactly the eleven
  // 16-bit fields below, and they must be read in this order.
  ByteReader reader(packet + 2, SIZE_ENG_HK_DATA_REPLY - 2);
  uint16_t digitalVoltage = 0, analogVoltage = 0, digitalCurrent = 0, analogCurrent = 0;
  // Coil currents are signed, unlike the two supply currents above, and the variable's type
  // selects the matching conversion. The bytes 9C FF are -100 and become -10.0 mA; read as
  // unsigned they would become 6543.6 mA.
  int16_t coilCurrents[3] = {}, coilTemperatures[3] = {}, mcuTemperature = 0;
  reader.readLittle(digitalVoltage);
  reader.readLittle(analogVoltage);
  reader.readLittle(digitalCurrent);
  reader.readLittle(analogCurrent);
  for (int16_t& current : coilCurrents) reader.readLittle(current);
  for (int16_t& temperature : coilTemperatures) reader.readLittle(temperature);
  reader.readLittle(mcuTemperature);
  return updateDataset(engHkDataset, [&] {
    engHkDataset.digitalVoltageMv.value = digitalVoltage;
    engHkDataset.analogVoltageMv.value = analogVoltage;
    engHkDataset.digitalCurrentmA.value = currentMilliamps(digitalCurrent);
    engHkDataset.analogCurrentmA.value = currentMilliamps(analogCurrent);
    engHkDataset.coilXCurrentmA.value = currentMilliamps(coilCurrents[0]);
    engHkDataset.coilYCurrentmA.value = currentMilliamps(coilCurrents[1]);
    engHkDataset.coilZCurrentmA.value = currentMilliamps(coilCurrents[2]);
    // Temperatures are stored as the board sends them, without scaling.
    engHkDataset.coilXTemperature.value = coilTemperatures[0];
    engHkDataset.coilYTemperature.value = coilTemperatures[1];
    engHkDataset.coilZTemperature.value = coilTemperatures[2];
    engHkDataset.mcuTemperature.value = mcuTemperature;
  });
}

namespace {

// An MTM measurement reply: X, Y, Z and the coil actuation status.
struct MtmReading {
  int32_t field[3] = {};
  uint8_t actuation = 0;
};

// Shared by the calibrated and the raw reply, which have the same layout: three 32-bit values and
// one status byte fill the 13 bytes after the header. Scaling is left to the caller, since only
// the raw values need it.
MtmReading readMtmReply(const uint8_t* packet) {
  ByteReader reader(packet + 2, SIZE_MTM_REPLY - 2);
  MtmReading reading;
  for (int32_t& axis : reading.field) reader.readLittle(axis);
  reader.readLittle(reading.actuation);
  return reading;
}

}  // namespace

ReturnCode IMTQHandler::fillCalibratedMtmDataset(const uint8_t* packet) {
  const MtmReading reading = readMtmReply(packet);
  return updateDataset(calMtmMeasurementSet, [&] {
    // Calibrated values already are in nanotesla and stay integers.
    std::copy(std::begin(reading.field), std::end(reading.field),
              calMtmMeasurementSet.mtmNanotesla.value);
    calMtmMeasurementSet.coilActuationStatus.value = reading.actuation;
  });
}

ReturnCode IMTQHandler::fillRawMtmDataset(const uint8_t* packet) {
  const MtmReading reading = readMtmReply(packet);
  return updateDataset(rawMtmMeasurementSet, [&] {
    for (size_t axis = 0; axis < 3; axis++) {
      // Raw counts are scaled by 7.5, so 1000 is stored as 7500 nT; this is why the raw set holds
      // floats.
      rawMtmMeasurementSet.mtmNanotesla.value[axis] = rawFieldNanotesla(reading.field[axis]);
    }
    rawMtmMeasurementSet.coilActuationStatus.value = reading.actuation;
  });
}

// The three values little-endian from the board, big-endian to the commander.
ReturnCode IMTQHandler::reportCommandedDipole(const uint8_t* packet) {
  ByteReader reader(packet + 2, SIZE_GET_COMMANDED_DIPOLE_REPLY - 2);
  uint8_t data[6] = {};
  ByteWriter writer(data, sizeof(data));
  for (int value = 0; value < 3; value++) {
    uint16_t word = 0;
    reader.readLittle(word);
    writer.writeBig(word);
  }
  // The dipole has no dataset; the six bytes go straight to whoever sent the command. Failure to
  // deliver them is only logged and does not change the result of the reply.
  handleDeviceTM(data, sizeof(data), GET_COMMANDED_DIPOLE);
  return RESULT_OK;
}

void IMTQHandler::handleDeviceTM(const uint8_t* data, size_t size, DeviceCommandId replyId) {
  // In raw wiretapping mode this decoded report is not sent.
  if (wiretappingMode == WIRETAP_RAW) {
    return;
  }
  auto reply = deviceReplyMap.find(replyId);
  if (reply == deviceReplyMap.end()) {
    debugStream << "IMTQHandler::handleDeviceTM: Unknown reply id" << std::endl;
    return;
  }
  // The link is an iterator into the command map. It may be the end iterator, so it has to be
  // compared before its entry is read.
  const CommandLink command = reply->second.linkedCommand;
  const QueueId commander =
      command != deviceCommandMap.end() ? command->second.commanderQueue : NO_QUEUE;
  // Without a commander there is nobody to report to, which is not treated as an error.
  if (commander == NO_QUEUE) {
    return;
  }
  if (actionHelper.reportData(commander, replyId, data, size) != RESULT_OK) {
    debugStream << "IMTQHandler::handleDeviceTM: Failed to report data" << std::endl;
  }
}

void IMTQHandler::setUpCommandAndReplyMaps() {
  // The table's dataset numbers count from 1 in this order, and 0 means no dataset. The self-test
  // sets are left out, because the set to fill is known only once the reply names its axis.
  LocalPoolDataSetBase* const replySets[] = {&engHkDataset, &calMtmMeasurementSet,
                                             &rawMtmMeasurementSet};
  registerCommandTable(COMMAND_TABLE, replySets);
}

uint32_t IMTQHandler::getTransitionTimeoutMs(Mode modeFrom, Mode modeTo) {
  (void)modeFrom;
  (void)modeTo;
  return TRANSITION_TIMEOUT_MS;
}

// The pointer handed out refers to the member, so it stays valid as long as the handler lives.
// Without a switch the output arguments are left untouched.
ReturnCode IMTQHandler::listPowerSwitches(const uint8_t** switches, uint8_t* numberOfSwitches) {
  if (powerSwitch == NO_SWITCH) {
    return NO_POWER_SWITCH;
  }
  *switches = &powerSwitch;
  *numberOfSwitches = 1;
  return RESULT_OK;
}

// Compares the full sid, owner as well as set id; a sid of another owner gives nullptr.
LocalPoolDataSetBase* IMTQHandler::getDataSetHandle(Sid sid) {
  for (LocalPoolDataSetBase* set : datasets) {
    if (set->getSetSid() == sid) {
      return set;
    }
  }
  errorStream << "IMTQHandler::getDataSetHandle: Invalid sid" << std::endl;
  return nullptr;
}

namespace {

std::unique_ptr<PoolEntryIF> newEntry(EntryType type) {
  switch (type) {
    case EntryType::UINT8:
      return std::make_unique<PoolEntry<uint8_t>>();
    case EntryType::UINT16:
      return std::make_unique<PoolEntry<uint16_t>>();
    case EntryType::INT16:
      return std::make_unique<PoolEntry<int16_t>>();
    case EntryType::INT32_VECTOR:
      // The length of 3 must match the three-element pool vectors in the datasets.
      return std::make_unique<PoolEntry<int32_t>>(3);
    case EntryType::FLOAT_VECTOR:
      return std::make_unique<PoolEntry<float>>(3);
    case EntryType::FLOAT:
    // Sharing the float case gives every path a return value.
    default:
      return std::make_unique<PoolEntry<float>>();
  }
}

}  // namespace

ReturnCode IMTQHandler::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                   LocalDataPoolManager& poolManager) {
  // Pool ids run without gaps from 0 to 248 and serve as the index into poolEntries. The map
  // receives plain pointers, while this handler keeps ownership.
  for (LocalPoolId id = 0; id < POOL_ENTRIES; id++) {
    // This entry is a member of its own, so its slot in poolEntries stays empty.
    if (id == MTM_CAL) {
      localDataPoolMap.emplace(id, &mgmCalEntry);
      continue;
    }
    poolEntries[id] = newEntry(entryType(id));
    localDataPoolMap.emplace(id, poolEntries[id].get());
  }
  ReturnCode result = RESULT_OK;
  // The casts give the list one element type, as the three sets are of different classes.
  for (LocalPoolDataSetBase* set : {static_cast<LocalPoolDataSetBase*>(&engHkDataset),
                                    static_cast<LocalPoolDataSetBase*>(&calMtmMeasurementSet),
                                    static_cast<LocalPoolDataSetBase*>(&rawMtmMeasurementSet)}) {
    HkSubscriptionParams params{set->getSetSid(), false, HK_COLLECTION_INTERVAL_S, 0, true};
    // A failed subscription does not stop the loop: the remaining sets are still subscribed, and
    // the first error is the one returned.
    if (ReturnCode subscribed = poolManager.subscribePeriodicDiagReport(params);
        subscribed != RESULT_OK && result == RESULT_OK) {
      result = subscribed;
    }
  }
  return result;
}
