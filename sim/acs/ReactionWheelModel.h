#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SimulatedBuses.h"
#include "sim/framework/SimulatedDevice.h"

namespace sim {

// What a wheel does wrong in its replies (besides SimulatedDevice's silence).
struct WheelFaults {
  bool silent = false;           // no answer at all: the data line stays idle (0xFF)
  unsigned leadingFlags = 1;     // flags before the reply's data
  uint32_t lateMs = 0;           // idle flags until this long after the command's frame
  bool wrongCrc = false;
  bool resultZero = false;       // the wheel reports that it failed to execute the command
  bool stateZero = false;        // the wheel is in its error state
  uint8_t resetStatus = 0;       // reported by the next reset status reply until cleared
  bool invalidSubstitute = false;  // 7D 41 after the reply's second byte
  bool shortFrame = false;       // the reply loses its last three bytes
  bool overlong = false;         // the reply is padded to 200 bytes
  bool garbageFirst = false;     // the first byte is 00 instead of the flag
};
// Reads "silent", "flags=N" (as "flagsN"), "lateN", "crc", "result0", "state0", "resetN",
// "7d41", "short", "long", "garbage" or "none", several joined by '+'. False for anything else.
bool parseWheelFaults(const std::string& text, WheelFaults& faults);

// A reaction wheel behind its chip select on the wheels' SPI bus. It takes the flagged and
// escaped frame written to it, checks its CRC, and shifts its reply out at the following
// reads (idle flags when it has nothing to say); a new frame drops what was not yet sent. It
// only answers while `powered` says so (enable line high and its power switch on); else the
// data line stays idle.
class ReactionWheelModel : public SimulatedDevice, public platform::SpiDeviceEndpoint {
 public:
  using Sense = std::function<bool()>;
  explicit ReactionWheelModel(Sense powered = [] { return true; });

  void attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                platform::SimulatedSpiBus::SelectSense selected);
  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;

  void setFaults(const WheelFaults& faults);
  // A fault source read at every frame (the run directory's fault file); replaces setFaults.
  void setFaultSource(std::function<WheelFaults()> source);
  void setTemperature(int32_t celsius);

  int32_t speed() const;
  uint16_t rampTime() const;
  // Frames received whole, and those refused for their CRC.
  uint32_t framesReceived() const;
  uint32_t crcErrors() const;
  // The decoded bytes of every frame received whole, oldest first.
  std::vector<std::vector<uint8_t>> commands() const;

  static constexpr uint8_t STATE_RUNNING = 4;

 private:
  void takeByte(uint8_t byte);
  void frameEnded();
  std::vector<uint8_t> replyTo(const std::vector<uint8_t>& command, const WheelFaults& faults);
  void queueReply(std::vector<uint8_t> decoded, const WheelFaults& faults);
  WheelFaults currentFaults() const;

  mutable std::mutex lock;
  Sense powered;
  std::function<WheelFaults()> faultSource;
  WheelFaults faults;
  // Chosen at the last frame: a silent wheel leaves the data line idle.
  bool silentNow = false;
  // Frame input.
  bool inFrame = false;
  bool escaped = false;
  std::vector<uint8_t> received;
  // Reply output; `lateUntil` holds it back.
  std::vector<uint8_t> pending;
  size_t sent = 0;
  std::chrono::steady_clock::time_point lateUntil{};
  // The wheel.
  int32_t referenceSpeed = 0;
  uint16_t ramp = 0;
  uint8_t clcMode = 0;
  int32_t temperature = 25;
  uint8_t clearedReset = 0;
  uint32_t frames = 0;
  uint32_t crcFailures = 0;
  uint32_t invalidCommands = 0;
  uint32_t executed = 0;
  uint32_t replies = 0;
  uint32_t bytesWritten = 0;
  uint32_t bytesRead = 0;
  std::vector<std::vector<uint8_t>> history;
};

}  // namespace sim
