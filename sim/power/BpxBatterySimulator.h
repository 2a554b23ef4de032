#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

// The BPX battery pack's controller on the simulated I2C bus: a write is a command, the next
// read returns that command's reply (command code, error byte, data, big-endian). Besides the
// shared faults it can answer short, set its error byte, or echo a ping with another byte.
namespace sim {

class BpxBatterySimulator : public SimulatedDevice, public platform::I2cDeviceEndpoint {
 public:
  static constexpr uint16_t ADDRESS = 0x07;

  struct Housekeeping {
    uint16_t chargeCurrent = 512;
    uint16_t dischargeCurrent = 256;
    uint16_t heaterCurrent = 0;
    uint16_t voltage = 16400;
    int16_t temperatures[4] = {21, 22, 23, 24};
    uint32_t rebootCounter = 3;
    uint8_t bootcause = 1;
  };

  BpxBatterySimulator();
  void attachTo(platform::SimulatedI2cBus& bus);

  void setHousekeeping(const Housekeeping& hk);
  // Replies lose their last `missing` bytes (0: whole replies).
  void setShortBy(size_t missing);
  void setErrorByte(uint8_t error);
  // Pings are echoed with this byte instead of the one sent; cleared by clearPingEcho.
  void setPingEcho(uint8_t echo);
  void clearPingEcho();
  // Every command written, in order.
  std::vector<std::vector<uint8_t>> commands() const;

  ssize_t write(const uint8_t* data, size_t length) override;
  ssize_t read(uint8_t* data, size_t length) override;

 private:
  // Longer than any reply (housekeeping: 23 bytes).
  static constexpr size_t MAX_REPLY = 32;
  static constexpr size_t MAX_COMMANDS_KEPT = 4096;
  // Fills `reply` with the answer to the last command; its length.
  size_t replyTo(uint8_t (&reply)[MAX_REPLY]) const;

  mutable std::mutex lock;
  Housekeeping hk;
  size_t shortBy = 0;
  uint8_t errorByte = 0;
  bool overridePing = false;
  uint8_t pingEcho = 0;
  uint8_t heaterMode = 0;
  int8_t heaterLow = 0;
  int8_t heaterHigh = 5;
  // Sized once: an exchange allocates nothing.
  std::vector<uint8_t> lastCommand;
  // The commands kept, back to back, and where each ends.
  std::vector<uint8_t> writtenBytes;
  std::vector<size_t> writtenEnds;
};

// The host run's pack at address 7 of the board's I2C bus; it lives for the run. False when the
// bus is missing.
bool attachBoardBattery();

}  // namespace sim
