/*
 * Keeps the rates as counts and copies them into the output registers at the start of every
 * transfer, before the base class carries it out. The byte order is therefore chosen per transfer,
 * while degrees per second become counts once, in the setter. The lock guards only the counts.
 */
#include "sim/sensors/L3gd20hModel.h"

#include "framework/core/serialize/ByteWriter.h"

namespace sim {

using namespace L3GD20H;

L3gd20hModel::L3gd20hModel() : SpiRegisterDevice(64) {
  RegisterBank& bank = registers();
  for (size_t i = 0; i < CTRL_REG_COUNT; i++) bank.set(CTRL_REG_1 + i, RESET_CTRL[i]);
  bank.set(WHO_AM_I, DEVICE_ID);
  bank.set(STATUS_REG, 0x0F);  // new data on all axes
  bank.set(OUT_TEMP, outTempFromC(25.0f));
  for (uint8_t reg : {WHO_AM_I, OUT_TEMP, STATUS_REG}) bank.setReadOnly(reg);
  // Two bytes for each of three axes, the same six that transfer fills.
  for (uint8_t reg = OUT_X_H; reg < OUT_X_H + 6; reg++) bank.setReadOnly(reg);
}

void L3gd20hModel::setRateCounts(const std::array<int16_t, 3>& counts) {
  std::lock_guard<std::mutex> guard(lock);
  rates = counts;
}

void L3gd20hModel::setRatesDps(float x, float y, float z) {
  // A later change of full scale leaves the counts as they are, so the same counts then stand for
  // another rate.
  float sensitivity = sensitivityDps(registers().read(CTRL_REG_4));
  setRateCounts({countsFromRateDps(x, sensitivity), countsFromRateDps(y, sensitivity),
                 countsFromRateDps(z, sensitivity)});
}

void L3gd20hModel::setTemperatureC(float temperature) {
  registers().set(OUT_TEMP, outTempFromC(temperature));
}

L3GD20H::CtrlRegisters L3gd20hModel::ctrl() {
  CtrlRegisters values{};
  for (size_t i = 0; i < CTRL_REG_COUNT; i++) values[i] = registers().read(CTRL_REG_1 + i);
  return values;
}

void L3gd20hModel::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                            const platform::SpiBusSettings& settings) {
  uint8_t out[6] = {};
  ByteWriter writer(out, sizeof(out));
  // Read before the transfer runs, so a write to this register shows in the rates from the next
  // transfer on. A count of 0x1234 goes out as 12 34 in big-endian order, else as 34 12.
  ByteOrder order =
      (registers().read(CTRL_REG_4) & CTRL4_BIG_ENDIAN) != 0 ? ByteOrder::BIG : ByteOrder::LITTLE;
  {
    std::lock_guard<std::mutex> guard(lock);
    for (int16_t rate : rates) writer.write(rate, order);
  }
  for (size_t i = 0; i < sizeof(out); i++) registers().set(OUT_X_H + i, out[i]);
  SpiRegisterDevice::transfer(tx, rx, length, settings);
}

}  // namespace sim
