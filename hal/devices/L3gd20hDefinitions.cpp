/*
 * Converts between gyroscope register contents and physical values in both directions, and splits
 * raw replies into registers. The handler parses first and then scales the counts with the
 * sensitivity that control register 4 selects.
 */
#include "hal/devices/L3gd20hDefinitions.h"

#include "framework/core/serialize/ByteReader.h"
#include "hal/devices/sensorConversions.h"

namespace L3GD20H {

// Scale bits 2 and 3 share the last value, so 0x20 and 0x30 both give 0.07.
float sensitivityDps(uint8_t ctrl4) {
  switch ((ctrl4 & CTRL4_FULL_SCALE_MASK) >> 4) {
    case 0:
      return 0.00875f;
    case 1:
      return 0.0175f;
    default:
      return 0.07f;
  }
}

float rateDps(int16_t counts, float sensitivity) { return counts * sensitivity; }

int16_t countsFromRateDps(float rateDps, float sensitivity) {
  return sensors::saturatedCounts<int16_t>(rateDps / sensitivity);
}

float temperatureC(uint8_t outTemp) {
  // The negation wraps as the chip's 8-bit arithmetic does: -(-128) stays -128.
  auto negated = static_cast<int8_t>(-static_cast<int8_t>(outTemp));
  return 25.0f + negated;
}

// Inverse of temperatureC: 20 degrees C gives 5, and 30 gives -5, stored as 0xFB.
uint8_t outTempFromC(float temperatureC) {
  return static_cast<uint8_t>(sensors::saturatedCounts<int8_t>(25.0f - temperatureC));
}

bool parseCtrl(const uint8_t* reply, size_t size, CtrlRegisters& ctrl) {
  ByteReader reader(reply, size);
  reader.skip(1);
  reader.readBytes(ctrl.data(), ctrl.size());
  return reader.status() == RESULT_OK;
}

// Rates are read high byte first, which requires CTRL4_BIG_ENDIAN in control register 4, as
// DEFAULT_CTRL has it.
bool parseReadAll(const uint8_t* reply, size_t size, Readout& readout) {
  ByteReader reader(reply, size);
  reader.skip(1);
  reader.readBytes(readout.ctrl.data(), readout.ctrl.size());
  reader.skip(1);  // the reference register
  reader.readBig(readout.outTemp);
  reader.readBig(readout.status);
  for (int16_t& rate : readout.rates) {
    reader.readBig(rate);
  }
  return reader.status() == RESULT_OK;
}

}  // namespace L3GD20H
