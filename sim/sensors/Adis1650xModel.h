#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

// An ADIS16505 / ADIS16507 behind its chip select on the main SPI bus. It talks in 16-bit words,
// most significant byte first: a read word (register address, 0) is answered during the next
// word, also across chip selects; a write word (0x80 | address, value) sets one register byte.
// Writing the high byte of GLOB_CMD runs the function the register holds and keeps the sensor
// busy for its time (it answers 0xFFFF meanwhile). The word 0x6800 at the start of a selection
// answers the burst: DIAG_STAT, rates, accelerations, temperature, data counter and checksum.
// It answers only while `powered` says so.
namespace sim {

struct AdisFaults {
  bool silent = false;          // the data line stays idle
  bool wrongProductId = false;  // PROD_ID reads 16000
  bool badChecksum = false;     // the burst's checksum is off by one
  uint16_t mscCtrlBits = 0;     // ORed into MSC_CTRL (bits 8 and 9 change the burst format)
  bool early = false;           // a read is answered in its own word, one word early
};
// Reads "silent", "wrong-id", "checksum", "burst-sel" (bit 8), "burst32" (bit 9), "early" and
// "none", joined by '+'. False for anything else.
bool parseAdisFaults(const std::string& text, AdisFaults& faults);

class Adis1650xModel : public SimulatedDevice, public platform::SpiDeviceEndpoint {
 public:
  using Sense = std::function<bool()>;
  // Raw register values of one sample.
  struct Sample {
    int16_t rate[3] = {100, -200, 300};
    int16_t acceleration[3] = {10, 20, -30};
    int16_t temperature = 250;
  };

  explicit Adis1650xModel(uint16_t productId = 16505, Sense powered = [] { return true; });

  void attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                platform::SimulatedSpiBus::SelectSense selected);
  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;
  void selectChanged(bool selected) override;

  void setFaults(const AdisFaults& faults);
  // A fault source read at every selection (the run directory's fault file); replaces setFaults.
  void setFaultSource(std::function<AdisFaults()> source);
  void setSampleSource(std::function<Sample()> source);
  uint16_t registerValue(uint8_t address) const;
  // GLOB_CMD functions run, in order.
  std::vector<uint16_t> functionsRun() const;
  uint16_t dataCounter() const;

 private:
  uint16_t readRegister(uint8_t address, const AdisFaults& active) const;
  void writeByte(uint8_t address, uint8_t value);
  void fillBurst(uint8_t* rx, size_t length, const AdisFaults& active);
  bool busy() const;

  mutable std::mutex lock;
  Sense powered;
  std::function<AdisFaults()> faultSource;
  std::function<Sample()> sampleSource;
  AdisFaults faults;
  AdisFaults activeFaults;  // taken at the selection's start
  uint8_t registers[128] = {};
  uint16_t nextAnswer = 0xFFFF;
  bool firstWordOfSelection = true;
  uint16_t counter = 0;
  std::chrono::steady_clock::time_point busyUntil{};
  std::vector<uint16_t> functions;
};

}  // namespace sim
