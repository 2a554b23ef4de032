/*
 * Keeps the field and the temperature as raw counts and lays them into the output registers before
 * the base class handles each transfer. The setters in physical units convert at once and pass the
 * result to the count setters, which take the lock; the conversion itself runs without it.
 */
#include "sim/sensors/Lis3mdlModel.h"

#include "framework/core/serialize/ByteWriter.h"

namespace sim {

using namespace MGMLIS3MDL;

namespace {
constexpr SpiRegisterProtocol PROTOCOL{READ_FLAG, AUTO_INCREMENT_FLAG, 0x3F, ADDRESS_PHASE_REPLY};
}

Lis3mdlModel::Lis3mdlModel() : SpiRegisterDevice(64, PROTOCOL) {
  RegisterBank& bank = registers();
  for (size_t i = 0; i < CTRL_REG_COUNT; i++) bank.set(CTRL_REG1 + i, RESET_CTRL[i]);
  bank.set(WHO_AM_I, DEVICE_ID);
  bank.set(STATUS_REG, 0x0F);
  // The + 1 takes in the temperature's second byte.
  for (uint8_t reg = STATUS_REG; reg <= TEMP_OUT_L + 1; reg++) bank.setReadOnly(reg);
  bank.setReadOnly(WHO_AM_I);
}

void Lis3mdlModel::setFieldCounts(const std::array<int16_t, 3>& counts) {
  std::lock_guard<std::mutex> guard(lock);
  field = counts;
}

void Lis3mdlModel::setFieldMicroTesla(float x, float y, float z) {
  // The scale is the one configured now: after a change of CTRL_REG2 the field has to be set again
  // to keep its value in microtesla.
  float sensitivity = sensitivityGauss(registers().read(CTRL_REG2));
  setFieldCounts({countsFromMicroTesla(x, sensitivity), countsFromMicroTesla(y, sensitivity),
                  countsFromMicroTesla(z, sensitivity)});
}

void Lis3mdlModel::setTemperatureCounts(int16_t counts) {
  std::lock_guard<std::mutex> guard(lock);
  temperature = counts;
}

void Lis3mdlModel::setTemperatureC(float celsius) { setTemperatureCounts(temperatureCounts(celsius)); }

MGMLIS3MDL::CtrlRegisters Lis3mdlModel::ctrl() {
  CtrlRegisters values{};
  for (size_t i = 0; i < CTRL_REG_COUNT; i++) values[i] = registers().read(CTRL_REG1 + i);
  return values;
}

void Lis3mdlModel::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                            const platform::SpiBusSettings& settings) {
  // Three axes and the temperature at two bytes each, written as one run from OUT_X_L.
  uint8_t out[8] = {};
  ByteWriter writer(out, sizeof(out));
  ByteOrder order =
      (registers().read(CTRL_REG4) & CTRL4_BIG_ENDIAN) != 0 ? ByteOrder::BIG : ByteOrder::LITTLE;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (int16_t axis : field) writer.write(axis, order);
    // Follows the field in the same byte order, and under the same lock, so one transfer never
    // shows a half-changed set of axes.
    writer.write(temperature, order);
  }
  for (size_t i = 0; i < sizeof(out); i++) registers().set(OUT_X_L + i, out[i]);
  SpiRegisterDevice::transfer(tx, rx, length, settings);
}

}  // namespace sim
