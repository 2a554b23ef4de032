#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

namespace sim {

// A MAX1227-like converter, full duplex, in both clock modes it is used in.
// Externally clocked: a conversion byte with scan bits 11 (0x86 | channel << 3) makes the next
// two bytes clock out that channel's 12-bit count, high byte first; 0x87 makes the last two of
// the 24 bytes that follow carry the temperature count, also across a deselect.
// Internally clocked (once a setup byte chose clock mode 10, as 0x68 does): a conversion byte
// with scan bits 00 converts the temperature first when its bit 0 is set, then channels 0 to
// the byte's channel, into a result FIFO; from the next transfer on the results are clocked
// out, high byte first, whether the host clocks with 0x00 or 0xFF; any other byte sent
// meanwhile is still a command. 0x18 (reset register, FIFO only) empties the FIFO; 0x10 also
// forgets the setup. Any 01xxxxxx byte writes the setup register. What a channel reads comes
// from its source at the moment of the conversion. Unpowered, the chip forgets its setup and
// results and its data line idles high.
class Max1227Model : public SimulatedDevice, public platform::SpiDeviceEndpoint {
 public:
  static constexpr size_t CHANNELS = 12;
  using CountSource = std::function<uint16_t()>;
  using PowerSource = std::function<bool()>;

  // Faults of the converter, on top of the common ones of SimulatedDevice.
  enum class ConverterFault : uint8_t {
    NONE,
    SILENT,         // the chip does not drive its data line: every byte 0xFF
    EARLY,          // every read-out comes before its conversion ended: the FIFO is empty
    SETUP_IGNORED,  // setup bytes are lost: the internal clock is never chosen
    GARBAGE,        // every byte it shifts out is noise
  };
  // Asked at the start of every transfer.
  using FaultSource = std::function<ConverterFault()>;
  // "none", "silent", "early", "setupignored", "garbage"; false for any other text.
  static bool parseFault(const std::string& text, ConverterFault& fault);

  Max1227Model();

  void attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                platform::SimulatedSpiBus::SelectSense selected);
  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;

  void setChannelSource(size_t channel, CountSource source);
  void setChannelCount(size_t channel, uint16_t count);
  // The 12-bit two's-complement count (0.125 degrees Celsius per count).
  void setTemperatureCount(uint16_t count);
  // The whole 16-bit word clocked out for the temperature, its top nibble included (zero on
  // the real chip): for readers that must ignore it.
  void setTemperatureWord(uint16_t word);
  void setPowerSource(PowerSource source);
  void setConverterFault(ConverterFault fault);
  void setFaultSource(FaultSource source);

  uint32_t setupWrites() const;
  uint8_t lastSetupByte() const;
  // Internally clocked conversions started, and results waiting to be clocked out.
  uint32_t conversions() const;
  size_t resultsWaiting() const;

 private:
  uint8_t clockByte(uint8_t in);
  void startScanLocked(uint8_t conversionByte);
  void forgetLocked();
  uint8_t noiseLocked();

  mutable std::mutex lock;
  std::array<CountSource, CHANNELS> sources{};
  uint16_t temperatureCount = 200;
  PowerSource powered;
  ConverterFault converterFault = ConverterFault::NONE;
  FaultSource faultSource;
  // Bytes still to clock out after an externally clocked conversion byte: 2 high, 1 low.
  uint16_t pendingCount = 0;
  int pendingBytes = 0;
  // Bytes until the temperature is clocked out; 0: no temperature conversion running.
  int temperatureBytes = 0;
  uint32_t setups = 0;
  uint8_t setupByte = 0;
  bool internalClock = false;
  // Results converted during this transfer (readable from the next one) and those readable.
  std::vector<uint16_t> converting;
  std::vector<uint8_t> fifo;
  size_t fifoRead = 0;
  uint32_t conversionCount = 0;
  uint32_t noise = 0x2468ACE1;
};

}  // namespace sim
