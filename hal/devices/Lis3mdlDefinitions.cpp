/*
 * Converts magnetometer counts to field and temperature and back, edits the operating mode bits
 * and splits raw replies into registers. Parsing yields plain counts; the caller supplies the
 * sensitivity that belongs to control register 2.
 */
#include "hal/devices/Lis3mdlDefinitions.h"

#include "framework/core/serialize/ByteReader.h"
#include "hal/devices/sensorConversions.h"

namespace MGMLIS3MDL {

float sensitivityGauss(uint8_t ctrl2) {
  // The mask and shift leave an index of 0 to 3, so the table cannot be overrun. At index 0, 6842
  // counts are one gauss.
  static constexpr float GAUSS_PER_COUNT[4] = {1.0f / 6842, 1.0f / 3421, 1.0f / 2281, 1.0f / 1711};
  return GAUSS_PER_COUNT[(ctrl2 & CTRL2_FULL_SCALE_MASK) >> 5];
}

// One gauss is 100 uT.
float fieldMicroTesla(int16_t counts, float sensitivityGauss) {
  return counts * sensitivityGauss * 100.0f;
}

int16_t countsFromMicroTesla(float microTesla, float sensitivityGauss) {
  return sensors::saturatedCounts<int16_t>(microTesla / 100.0 / sensitivityGauss);
}

float temperatureC(int16_t counts) { return counts / 8.0f + 25.0f; }

int16_t temperatureCounts(float temperatureC) {
  return sensors::saturatedCounts<int16_t>((temperatureC - 25.0) * 8.0);
}

// The other bits stay as they are. With the defaults 0xDC and 0x08, mode 1 gives 0xBC and 0x04.
void applyOperatingMode(CtrlRegisters& ctrl, uint8_t operatingMode) {
  ctrl[0] = static_cast<uint8_t>((ctrl[0] & ~CTRL1_OM_MASK) | ((operatingMode & 0x03) << 5));
  ctrl[3] = static_cast<uint8_t>((ctrl[3] & ~CTRL4_OMZ_MASK) | ((operatingMode & 0x03) << 2));
}

bool parseReadAll(const uint8_t* reply, size_t size, Readout& readout) {
  ByteReader reader(reply, size);
  reader.readBig(readout.addressPhase);
  reader.readBytes(readout.ctrl.data(), readout.ctrl.size());
  reader.skip(2);  // registers 0x25 and 0x26
  reader.readBig(readout.status);
  // Low byte first holds only while CTRL4_BIG_ENDIAN is clear, as in DEFAULT_CTRL.
  for (int16_t& axis : readout.field) {
    reader.readLittle(axis);
  }
  return reader.status() == RESULT_OK;
}

bool parseTemperature(const uint8_t* reply, size_t size, int16_t& counts) {
  ByteReader reader(reply, size);
  reader.skip(1);
  reader.readLittle(counts);
  return reader.status() == RESULT_OK;
}

}  // namespace MGMLIS3MDL
