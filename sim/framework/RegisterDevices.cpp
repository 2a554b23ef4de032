/*
 * Both chips map a bus transaction onto a register bank: its first byte selects the register and
 * the rest move data. SPI carries address and data in one transfer, while I2C keeps the pointer
 * between a write and the read that follows. The device's fault can replace, change or suppress
 * the reply.
 */
#include "sim/framework/RegisterDevices.h"

#include <algorithm>

namespace sim {

SpiRegisterDevice::SpiRegisterDevice(size_t registerCount, SpiRegisterProtocol protocol)
    : bank(registerCount), protocol(protocol) {}

void SpiRegisterDevice::attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                                 platform::SimulatedSpiBus::SelectSense selected) {
  bus.attach(name, std::move(selected), this);
}

void SpiRegisterDevice::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                                 const platform::SpiBusSettings& settings) {
  {
    std::lock_guard<std::mutex> guard(lock);
    seen = settings;
  }
  if (length == 0) return;
  // A dead chip latches nothing and drives nothing: the data line stays at its idle level.
  const Fault now = fault();
  if (now == Fault::SILENT || now == Fault::STUCK_LOW) {
    std::fill(rx, rx + length, now == Fault::SILENT ? 0xFF : 0x00);
    prepareReply(nullptr, 0);
    return;
  }
  // With the default protocol 0xE8 reads from register 0x28 with increment, so a three-byte
  // transfer puts 0x28 and 0x29 into rx[1] and rx[2]. 0xA8 lacks the increment flag and reads 0x28
  // twice.
  bool reading = (tx[0] & protocol.readFlag) != 0;
  bool increment = protocol.autoIncrementFlag == 0 || (tx[0] & protocol.autoIncrementFlag) != 0;
  size_t address = tx[0] & protocol.addressMask;
  rx[0] = protocol.addressPhaseReply;
  for (size_t i = 1; i < length; i++) {
    if (reading) {
      rx[i] = bank.read(address);
    } else {
      bank.write(address, tx[i]);
      rx[i] = 0x00;
    }
    if (increment) address++;
  }
  // A refused reply reads as 0xFF throughout, the same idle level as a silent chip. Writes have
  // already reached the bank and skip this step.
  if (reading && !prepareReply(rx, length)) {
    std::fill(rx, rx + length, 0xFF);
  }
}

platform::SpiBusSettings SpiRegisterDevice::lastSettings() const {
  std::lock_guard<std::mutex> guard(lock);
  return seen;
}

void I2cRegisterDevice::attachTo(platform::SimulatedI2cBus& bus, uint16_t address) {
  bus.attach(address, this);
}

ssize_t I2cRegisterDevice::write(const uint8_t* data, size_t length) {
  if (fault() == Fault::SILENT) return -1;
  std::lock_guard<std::mutex> guard(lock);
  if (length == 0) return 0;
  // One byte alone only sets the pointer for a later read. The bytes 0x10, 0xAA, 0xBB fill
  // registers 0x10 and 0x11 and leave the pointer at 0x12.
  pointer = data[0];
  for (size_t i = 1; i < length; i++) bank.write(pointer++, data[i]);
  return static_cast<ssize_t>(length);
}

ssize_t I2cRegisterDevice::read(uint8_t* data, size_t length) {
  {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < length; i++) data[i] = bank.read(pointer++);
  }
  if (!prepareReply(data, length)) return -1;
  return static_cast<ssize_t>(length);
}

}  // namespace sim
