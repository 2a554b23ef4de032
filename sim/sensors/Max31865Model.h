#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "hal/devices/max31865.h"
#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

namespace sim {

// A MAX31865 on the simulated SPI bus, framed by its chip select as the chip is: a falling
// select starts an access whose first byte is the register address (bit 7: write), and the
// bytes after it read or write from there on, the address incrementing, until the select rises.
// It converts only with the bias and automatic-conversion bits set: the RTD registers then
// hold code << 1 | fault bit, the fault bit set while the code lies outside the thresholds (or
// by the fault below) until a fault clear. Powered by switch 0 of its switcher; without power
// the registers return to their reset values and the data line idles high.
class Max31865Model : public SimulatedDevice, public platform::SpiDeviceEndpoint {
 public:
  static constexpr uint8_t POWER_SWITCH = 0;

  // Faults on top of the common ones of SimulatedDevice.
  enum class RtdFault : uint8_t {
    NONE,
    SILENT,       // the chip does not drive its data line: every byte 0xFF
    GARBAGE,      // every byte it shifts out is noise
    FAULT_BIT,    // an open or shorted RTD: the fault bit is set in every conversion
    FAILING_BUS,  // the controller fails every transfer to the chip
  };
  // What the chip suffers from now, asked at the start of every access.
  using FaultSource = std::function<RtdFault()>;

  explicit Max31865Model(double celsius = 20.0);

  void attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                platform::SimulatedSpiBus::SelectSense selected);
  // Powered by switch 0 of the switcher (found by its id at the first access when given an id);
  // none: always powered.
  void powerBy(PowerSwitchIF* switcher);
  void powerBy(ObjectId switcherId);

  void setTemperatureC(double celsius);
  void setCode(uint16_t code);
  void setRtdFault(RtdFault fault);
  void setFaultSource(FaultSource source);

  // The chip loses its registers when its power went off; the model learns of it at its next
  // access, or here.
  void checkPower();

  uint8_t registerValue(uint8_t address) const;
  // Accesses (falling selects) so far, and those that wrote the configuration register.
  uint32_t accesses() const;
  uint32_t configWrites() const;
  bool powered() const;

  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;
  void selectChanged(bool selected) override;
  bool failsTransfers() const override;

 private:
  bool poweredLocked() const;
  void resetRegistersLocked();
  void writeRegisterLocked(uint8_t address, uint8_t value);
  uint8_t readRegisterLocked(uint8_t address);
  void convertLocked();
  uint8_t noiseLocked();

  mutable std::mutex lock;
  uint8_t registers[MAX31865::REGISTER_COUNT] = {};
  uint16_t code;
  RtdFault rtdFault = RtdFault::NONE;
  FaultSource faultSource;
  mutable PowerSwitchIF* switcher = nullptr;
  ObjectId switcherId = 0xFFFFFFFF;
  // The access in progress: none before the first falling select.
  bool inAccess = false;
  bool addressPending = false;
  bool writing = false;
  uint8_t address = 0;
  uint32_t accessCount = 0;
  uint32_t configWriteCount = 0;
  uint32_t noise = 0x12345678;
};

}  // namespace sim
