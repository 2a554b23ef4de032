#pragma once

#include <string>

#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

// Register-level chips on the simulated buses: the first byte of a transaction addresses a
// register, the following bytes read or write from there on.
namespace sim {

// How the first byte of an SPI transaction is laid out (ST sensors: bit 7 read, bit 6 address
// increment, bits 5-0 the register).
struct SpiRegisterProtocol {
  uint8_t readFlag = 0x80;
  uint8_t autoIncrementFlag = 0x40;  // 0: the address always increments
  uint8_t addressMask = 0x3F;
  // What the chip shifts out while it receives the address byte.
  uint8_t addressPhaseReply = 0x00;
};

class SpiRegisterDevice : public SimulatedDevice, public platform::SpiDeviceEndpoint {
 public:
  SpiRegisterDevice(size_t registerCount, SpiRegisterProtocol protocol = {});

  // Attaches to the bus, selected by the given chip select.
  void attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                platform::SimulatedSpiBus::SelectSense selected);

  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;

  RegisterBank& registers() { return bank; }
  // The bus settings of the last transfer the device saw.
  platform::SpiBusSettings lastSettings() const;

 private:
  RegisterBank bank;
  SpiRegisterProtocol protocol;
  mutable std::mutex lock;
  platform::SpiBusSettings seen;
};

class I2cRegisterDevice : public SimulatedDevice, public platform::I2cDeviceEndpoint {
 public:
  explicit I2cRegisterDevice(size_t registerCount) : bank(registerCount) {}

  void attachTo(platform::SimulatedI2cBus& bus, uint16_t address);

  // First byte: register pointer; further bytes are written from there on.
  ssize_t write(const uint8_t* data, size_t length) override;
  // Reads from the register pointer on, incrementing it.
  ssize_t read(uint8_t* data, size_t length) override;

  RegisterBank& registers() { return bank; }

 private:
  RegisterBank bank;
  std::mutex lock;
  size_t pointer = 0;
};

}  // namespace sim
