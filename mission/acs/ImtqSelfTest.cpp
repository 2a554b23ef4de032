// The magnetorquer's self-test: the acknowledgement tied to the pending test command, the error
// bits of the result's blocks, and the result stored in the set of the axis the board names.
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/acs/ImtqHandler.h"

using namespace IMTQ;

namespace {

// Ties one bit of a block's error byte to the event it raises and the text it logs.
struct ErrorBit {
  Event event;
  const char* message;  // followed by the step name
};
// The position in this table is the bit number, so rows must not be reordered. The seven rows
// cover bits 0 to 6; checkErrorByte handles bit 7 on its own.
constexpr ErrorBit ERROR_BITS[] = {
    {SELF_TEST_I2C_FAILURE, "IMTQHandler::checkErrorByte: Self test I2C failure for step "},
    {SELF_TEST_SPI_FAILURE, "IMTQHandler::checkErrorByte: Self test SPI failure for step "},
    {SELF_TEST_ADC_FAILURE, "IMTQHandler::checkErrorByte: Self test ADC failure for step "},
    {SELF_TEST_PWM_FAILURE, "IMTQHandler::checkErrorByte: Self test PWM failure for step "},
    {SELF_TEST_TC_FAILURE,
     "IMTQHandler::checkErrorByte: Self test TC failure (system failure) for step "},
    {SELF_TEST_MTM_RANGE_FAILURE,
     "IMTQHandler::checkErrorByte: Self test MTM range failure for step "},
    {SELF_TEST_COIL_CURRENT_FAILURE,
     "IMTQHandler::checkErrorByte: Self test coil current outside of expected range for step "},
};

// One block of a result as the board sends it.
struct BlockValues {
  uint8_t errorByte = 0;
  uint8_t step = 0;
  int32_t rawField[3] = {};
  int32_t calibratedField[3] = {};
  int16_t coilCurrent[3] = {};
  int16_t coilTemperature[3] = {};
};

BlockValues readBlock(const uint8_t* block) {
  BlockValues values;
  // Skips the first two bytes of the block. The remaining 38 are one error byte, one step byte, 24
  // bytes of field values and 12 bytes of currents and temperatures, read in exactly this order.
  ByteReader reader(block + 2, SELF_TEST_BLOCK_SIZE - 2);
  reader.readLittle(values.errorByte);
  reader.readLittle(values.step);
  for (int32_t& v : values.rawField) reader.readLittle(v);
  for (int32_t& v : values.calibratedField) reader.readLittle(v);
  for (int16_t& v : values.coilCurrent) reader.readLittle(v);
  for (int16_t& v : values.coilTemperature) reader.readLittle(v);
  return values;
}

// Writes the converted values into the set's variables; it is called only from the callback that
// fillSelfTestSet hands to fillDataset. The step is not stored, since the pool has no entry for
// it.
void store(SelfTestBlock& block, const BlockValues& values) {
  block.errorByte.value = values.errorByte;
  for (size_t axis = 0; axis < 3; axis++) {
    block.rawField[axis].value = rawFieldNanotesla(values.rawField[axis]);
    // Calibrated values need no factor, but the pool entry is a float, which holds whole numbers
    // exactly only up to 16777216.
    block.calibratedField[axis].value = static_cast<float>(values.calibratedField[axis]);
    block.coilCurrent[axis].value = currentMilliamps(values.coilCurrent[axis]);
    block.coilTemperature[axis].value = values.coilTemperature[axis];
  }
}

}  // namespace

ReturnCode IMTQHandler::getSelfTestCommandId(DeviceCommandId* id, size_t* foundLen) {
  *foundLen = SIZE_STATUS_REPLY;
  // The acknowledgement does not name its axis, so the id is taken from the command still waiting
  // for a reply. The length is set even when none matches.
  const DeviceCommandId pending = getPendingCommandId();
  if (pending >= POS_X_SELF_TEST && pending <= NEG_Z_SELF_TEST) {
    *id = pending;
    return RESULT_OK;
  }
  errorStream << "IMTQHandler::getSelfTestCommandId: Reply does not match to pending "
              << "command" << std::endl;
  return UNEXPECTED_SELF_TEST_REPLY;
}

// Raises one event and one log line for each bit set, with the step as the event's first
// parameter. An error byte of 0x05 at step 1 reports an I2C and an ADC failure for +X.
void IMTQHandler::checkErrorByte(uint8_t errorByte, uint8_t step) {
  const char* name = stepName(step);
  // The name is needed in the messages below, so a step above 7 ends the check here, before any
  // event.
  if (name == nullptr) {
    debugStream << "IMTQHandler::checkErrorByte: Invalid step" << std::endl;
    return;
  }
  if (errorByte == 0) {
    return;
  }
  for (size_t bit = 0; bit < std::size(ERROR_BITS); bit++) {
    if ((errorByte & (1u << bit)) != 0) {
      relayEvent(ERROR_BITS[bit].event, step, 0);
      errorStream << ERROR_BITS[bit].message << name << std::endl;
    }
  }
  // Bit 7 has no failure assigned to it and is reported in addition to the others: 0x81 raises the
  // I2C event and this one.
  if ((errorByte & 0x80) != 0) {
    relayEvent(INVALID_ERROR_BYTE, step, 0);
    errorStream << "IMTQHandler::checkErrorByte: Self test result of step " << name
                << " has invalid error byte" << std::endl;
  }
}

ReturnCode IMTQHandler::handleSelfTestReply(const uint8_t* packet) {
  // The first block is checked here and not again in fillSelfTestSet, so its errors are reported
  // once, even when the reply names no axis.
  const BlockValues first = readBlock(packet);
  checkErrorByte(first.errorByte, first.step);
  const uint8_t axisStep = packet[AXIS_BLOCK_STEP_BYTE];
  // Only steps 1 to 6 have a result set. Anything else stores nothing and still counts as a
  // handled reply; the check also keeps the index below in range.
  if (axisStep < 1 || axisStep > 6) {
    return RESULT_OK;
  }
  // With axis step 3 (+Y) the index is 4 - 1 + 3 - 1 = 5, the set with id 6. Indexes 3 to 8 all
  // hold self-test sets, which the cast relies on.
  auto* set = static_cast<SelfTestSet*>(datasets[POS_X_TEST_SET_ID - 1 + axisStep - 1]);
  return fillSelfTestSet(*set, packet);
}

// Validity is left alone: nothing marks the result entries valid, so the sets stay invalid.
ReturnCode IMTQHandler::fillSelfTestSet(SelfTestSet& set, const uint8_t* packet) {
  return fillDataset(set, [&] {
    const BlockValues init = readBlock(packet);
    store(set.init, init);
    // The three blocks lie 40 bytes apart in the packet: INIT at 0, the axis at 40 and FINA at 80.
    const BlockValues axis = readBlock(packet + SELF_TEST_BLOCK_SIZE);
    checkErrorByte(axis.errorByte, axis.step);
    store(set.axis, axis);
    const BlockValues fina = readBlock(packet + 2 * SELF_TEST_BLOCK_SIZE);
    checkErrorByte(fina.errorByte, fina.step);
    store(set.fina, fina);
    if (printSelfTest) {
      printSelfTestBlock(set.init, STEP_INIT);
      // This step is the byte that handleSelfTestReply has already limited to 1 to 6, so it has a
      // name.
      printSelfTestBlock(set.axis, axis.step);
      printSelfTestBlock(set.fina, STEP_FINA);
    }
  });
}

// The step must be 7 or less: stepName gives nullptr above that, and the prefix is built from its
// result. A line then reads like "IMTQ self test (+X) coil Y current: 12.5 mA".
void IMTQHandler::printSelfTestBlock(const SelfTestBlock& block, uint8_t step) const {
  const std::string prefix = std::string("IMTQ self test (") + stepName(step) + ") ";
  static constexpr char AXES[] = {'X', 'Y', 'Z'};
  // The cast prints the error byte as a number; a uint8_t would go out as a character.
  infoStream << prefix << "err: " << static_cast<unsigned>(block.errorByte.value) << std::endl;
  // Label before the axis, label after it, unit; the values in the order of the block.
  auto printAxes = [&](const char* before, const char* after, const char* unit, auto&& value) {
    for (size_t k = 0; k < 3; k++) {
      infoStream << prefix << before << AXES[k] << after << value(k) << unit << std::endl;
    }
  };
  printAxes("raw magnetic field ", ": ", " nT", [&](size_t k) { return block.rawField[k].value; });
  printAxes("calibrated magnetic field ", ": ", " nT",
            [&](size_t k) { return block.calibratedField[k].value; });
  printAxes("coil ", " current: ", " mA", [&](size_t k) { return block.coilCurrent[k].value; });
  printAxes("coil ", " temperature: ", " °C",
            [&](size_t k) { return block.coilTemperature[k].value; });
}
