#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

namespace sim {

// A MAX1227-like converter in the externally clocked mode, full duplex: a conversion byte
// (0x86 | channel << 3) makes the next two bytes clock out that channel's 12-bit count, high
// byte first; 0x87 makes the last two of the 24 bytes that follow carry the temperature count,
// also across a deselect; 0x78 (and any 01xxxxxx byte) writes the setup register. What a
// channel reads comes from its source at the moment of the conversion.
class Max1227Model : public SimulatedDevice, public platform::SpiDeviceEndpoint {
 public:
  static constexpr size_t CHANNELS = 12;
  using CountSource = std::function<uint16_t()>;

  Max1227Model();

  void attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                platform::SimulatedSpiBus::SelectSense selected);
  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;

  void setChannelSource(size_t channel, CountSource source);
  void setChannelCount(size_t channel, uint16_t count);
  // The 12-bit two's-complement count (0.125 degrees Celsius per count).
  void setTemperatureCount(uint16_t count);
  uint32_t setupWrites() const;
  uint8_t lastSetupByte() const;

 private:
  mutable std::mutex lock;
  std::array<CountSource, CHANNELS> sources{};
  uint16_t temperatureCount = 200;
  // Bytes still to clock out after a conversion byte: 2 high, 1 low.
  uint16_t pendingCount = 0;
  int pendingBytes = 0;
  // Bytes until the temperature is clocked out; 0: no temperature conversion running.
  int temperatureBytes = 0;
  uint32_t setups = 0;
  uint8_t setupByte = 0;

  uint8_t clockByte(uint8_t in);
};

}  // namespace sim
