/*
 * Keeps the magnetometer's values as bytes in the register bank, where the base class serves them
 * to the host. The constructor loads the power-up contents, the field setters encode three axes
 * into nine measurement registers, and cycleCounts decodes what the host last configured.
 */
#include "sim/sensors/Rm3100Model.h"

#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "hal/devices/sensorConversions.h"

namespace sim {

using namespace RM3100;

namespace {
constexpr SpiRegisterProtocol PROTOCOL{READ_FLAG, 0x00, 0x7F, 0x00};
}

Rm3100Model::Rm3100Model() : SpiRegisterDevice(128, PROTOCOL) {
  RegisterBank& bank = registers();
  uint8_t counts[6] = {};
  ByteWriter writer(counts, sizeof(counts));
  writer.writeBigFields(DEFAULT_CYCLE_COUNT, DEFAULT_CYCLE_COUNT, DEFAULT_CYCLE_COUNT);
  for (size_t i = 0; i < sizeof(counts); i++) bank.set(CYCLE_COUNT_START_REGISTER + i, counts[i]);
  bank.set(TMRC_REGISTER, DEFAULT_TMRC);
  bank.set(REVID_REGISTER, REVID);
  bank.setReadOnly(REVID_REGISTER);
  // These are locked before the default field is stored below, so the model relies on set still
  // working on read-only registers.
  for (uint8_t reg = MEASUREMENT_REG_START; reg < MEASUREMENT_REG_START + 9; reg++) {
    bank.setReadOnly(reg);
  }
  // A field as in orbit: an exact zero on all three axes is what a chip stuck low reads as.
  setFieldMicroTesla(DEFAULT_FIELD_UT[0], DEFAULT_FIELD_UT[1], DEFAULT_FIELD_UT[2]);
}

// Each axis takes three bytes, high byte first. Example: 9000000 saturates to 8388607, stored as
// 7F FF FF, and -2 is stored as FF FF FE.
void Rm3100Model::setFieldCounts(const std::array<int32_t, 3>& counts) {
  uint8_t out[9] = {};
  ByteWriter writer(out, sizeof(out));
  for (int32_t axis : counts) {
    writer.writeSignedBig24(
        sensors::nearestCount(axis, sensors::INT24_MIN, sensors::INT24_MAX));
  }
  for (size_t i = 0; i < sizeof(out); i++) registers().set(MEASUREMENT_REG_START + i, out[i]);
}

void Rm3100Model::setFieldMicroTesla(float x, float y, float z) {
  setFieldCounts({countsFromMicroTesla(x), countsFromMicroTesla(y), countsFromMicroTesla(z)});
}

// Rebuilds three 16-bit counts from six registers, high byte first.
RM3100::CycleCounts Rm3100Model::cycleCounts() {
  uint8_t bytes[6] = {};
  for (size_t i = 0; i < sizeof(bytes); i++) {
    bytes[i] = registers().read(CYCLE_COUNT_START_REGISTER + i);
  }
  CycleCounts counts{};
  ByteReader reader(bytes, sizeof(bytes));
  reader.readBigFields(counts[0], counts[1], counts[2]);
  return counts;
}

}  // namespace sim
