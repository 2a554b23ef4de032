/*
 * Turns RM3100 replies and command parameters into numbers and field strengths into counts. The
 * parsers pass over the first byte, received while the address was sent, and check the reader once
 * at the end, so their outputs count only when they return true.
 */
#include "hal/devices/Rm3100Definitions.h"

#include "framework/core/serialize/ByteReader.h"
#include "hal/devices/sensorConversions.h"

namespace RM3100 {

float fieldMicroTesla(int32_t counts) { return static_cast<float>(counts) * SCALE_UT_PER_COUNT; }

int32_t countsFromMicroTesla(float microTesla) {
  // 1 uT gives 76 counts; 200000 uT would give 15200000 and is held at 8388607.
  return sensors::nearestCount(microTesla * 76.0, sensors::INT24_MIN, sensors::INT24_MAX);
}

bool parseField(const uint8_t* reply, size_t size, std::array<int32_t, 3>& counts) {
  ByteReader reader(reply, size);
  reader.skip(1);
  for (int32_t& axis : counts) {
    reader.readSignedBig24(axis);
  }
  return reader.status() == RESULT_OK;
}

bool parseRegister(const uint8_t* reply, size_t size, uint8_t& value) {
  ByteReader reader(reply, size);
  reader.skip(1);
  reader.readBig(value);
  return reader.status() == RESULT_OK;
}

bool parseCycleCounts(const uint8_t* reply, size_t size, CycleCounts& counts) {
  ByteReader reader(reply, size);
  reader.skip(1);
  reader.readBigFields(counts[0], counts[1], counts[2]);
  return reader.status() == RESULT_OK;
}

CycleCountCommand::CycleCountCommand(bool oneCycleValue) : oneCycleValue(oneCycleValue) {
  setStart(&cycleCountX);
  // Ending the list at X makes deserialize take two bytes instead of six.
  if (oneCycleValue) {
    cycleCountX.markLast();
    return;
  }
  cycleCountX.linkNext(&cycleCountY);
  cycleCountY.linkNext(&cycleCountZ);
  cycleCountZ.markLast();
}

ReturnCode CycleCountCommand::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  ReturnCode result = SerialLinkedListAdapter::deserialize(buffer, size, order);
  if (result == RESULT_OK && oneCycleValue) {
    // Y and Z are not in the list in this form, so they get their values here, once X has been
    // read successfully.
    cycleCountY = cycleCountX.get();
    cycleCountZ = cycleCountX.get();
  }
  return result;
}

}  // namespace RM3100
