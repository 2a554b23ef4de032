#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

namespace sim {

// A TMP1075 on the simulated I2C bus. A write sets the pointer register with its first byte and
// writes the configuration register with the next two; a read returns the register the pointer
// names, MSB first. The sensor keeps its pointer between transactions. The temperature register
// changes only by a conversion: continuously while not in shutdown mode, else once for each
// one-shot start (the OS bit written with the shutdown bit set). A temperature set here shows
// after the next conversion.
class Tmp1075Model : public SimulatedDevice, public platform::I2cDeviceEndpoint {
 public:
  // Faults on top of the common ones of SimulatedDevice.
  enum class TmpFault : uint8_t {
    NONE,
    SILENT,   // no acknowledge: every transaction fails
    SHORT,    // a read gives one byte fewer than asked
    GARBAGE,  // a read gives noise
    LATE,     // a read answers after the delay set with setLateMs
  };
  // What the sensor suffers from now, asked at every transaction.
  using FaultSource = std::function<TmpFault()>;

  explicit Tmp1075Model(float celsius = 25.0f);

  void attachTo(platform::SimulatedI2cBus& bus, uint16_t address);
  void setTemperatureC(float celsius);
  void setTmpFault(TmpFault fault);
  void setFaultSource(FaultSource source);
  void setLateMs(uint32_t ms);

  // Every write, in order (the first 4096).
  std::vector<std::vector<uint8_t>> writes() const;
  // Reads, with the bytes asked for each.
  std::vector<size_t> reads() const;
  uint32_t conversions() const;
  uint16_t temperatureRegister() const;

  ssize_t write(const uint8_t* data, size_t length) override;
  ssize_t read(uint8_t* data, size_t length) override;

 private:
  TmpFault currentFaultLocked() const;
  void convertLocked();
  uint16_t registerLocked(uint8_t pointer) const;

  mutable std::mutex lock;
  float ambientC;
  uint8_t pointer = 0;
  uint16_t config = 0x00FF;  // continuous conversion, as after power-up
  uint16_t temperature = 0;
  uint16_t lowLimit = 0x4B00;
  uint16_t highLimit = 0x5000;
  TmpFault tmpFault = TmpFault::NONE;
  FaultSource faultSource;
  uint32_t lateMs = 0;
  uint32_t conversionCount = 0;
  uint32_t noise = 0x9E3779B9;
  std::vector<std::vector<uint8_t>> written;
  std::vector<size_t> readLengths;
};

}  // namespace sim
