#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// What every simulated device shares: the faults a test can inject into its replies.
namespace sim {

enum class Fault : uint8_t {
  NONE,
  SILENT,   // the device does not answer (idle data line, no acknowledge, no bytes)
  CORRUPT,  // every reply has its first byte inverted
  LATE,     // the reply comes after the set delay
  STUCK_LOW,  // a dead chip whose data line is held low: every reply byte 0x00
};

class SimulatedDevice {
 public:
  virtual ~SimulatedDevice() = default;

  void setFault(Fault fault, uint32_t delayMs = 0);
  Fault fault() const { return currentFault.load(); }
  uint32_t delayMs() const { return currentDelayMs.load(); }
  // Replies the device gave (or withheld) since construction.
  uint32_t replies() const { return replyCount.load(); }

 protected:
  // Applies the fault to a reply about to leave: false when the device stays silent. A late
  // reply waits here.
  bool prepareReply(uint8_t* reply, size_t length);

 private:
  std::atomic<Fault> currentFault{Fault::NONE};
  std::atomic<uint32_t> currentDelayMs{0};
  std::atomic<uint32_t> replyCount{0};
};

// Byte registers of a chip; writes to read-only registers are ignored. Thread-safe.
class RegisterBank {
 public:
  explicit RegisterBank(size_t count) : values(count, 0), writable(count, true) {}

  uint8_t read(size_t address) const;
  void write(size_t address, uint8_t value);
  // What the chip itself puts into a register (measurements, status), read-only or not.
  void set(size_t address, uint8_t value);
  void setReadOnly(size_t address, bool readOnly = true);
  size_t size() const { return values.size(); }

 private:
  mutable std::mutex lock;
  std::vector<uint8_t> values;
  std::vector<bool> writable;
};

}  // namespace sim
