#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sim/framework/DueWriter.h"
#include "sim/framework/KeptHistory.h"
#include "sim/framework/PtyDevice.h"
#include "sim/payload/PlocSimFrame.h"

namespace sim::payload {

// What the payload computer's models share: the pseudo-terminal, the writer of their answers,
// the telecommands taken (cut from the line, recorded and logged) and the faults, fixed or asked
// at every telecommand. Telecommand has apid, sequenceCount, payload and crcGood.
template <typename Telecommand, typename Faults>
class PlocModelBase {
 public:
  PlocModelBase() = default;
  virtual ~PlocModelBase() = default;
  PlocModelBase(const PlocModelBase&) = delete;
  PlocModelBase& operator=(const PlocModelBase&) = delete;

  void setFaults(const Faults& faults) {
    std::lock_guard<std::mutex> guard(lock);
    fixedFaults = faults;
    faultSource = nullptr;
  }
  // Asked at every telecommand (the host run reads its fault file there); replaces setFaults.
  void setFaultSource(std::function<Faults()> source) {
    std::lock_guard<std::mutex> guard(lock);
    faultSource = std::move(source);
  }
  // Every telecommand is appended to this file as one line.
  void setLog(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock);
    logPath = path;
  }
  // The telecommands received in order (the first KeptHistory keeps); the wait counts them all.
  std::vector<Telecommand> telecommands() const {
    std::lock_guard<std::mutex> guard(lock);
    return received.kept();
  }
  bool waitForTelecommands(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> guard(lock);
    return arrived.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                            [&] { return received.count() >= count; });
  }
  // Telecommands cut from the line that failed their CRC or form.
  uint32_t badTelecommands() const { return bad.load(); }
  // Waits until every answer due has been written to the line; false at the deadline.
  bool waitUntilSent(uint32_t timeoutMs) { return writer.waitUntilSent(timeoutMs); }
  // Bytes onto the line as they stand, after those already due (stale or stray data).
  void sendRaw(const std::vector<uint8_t>& bytes, uint32_t delayMs = 0) {
    writer.schedule(bytes, delayMs);
  }
  sim::PtyDevice& line() { return pty; }

 protected:
  // Everything that arrived in one read from the line.
  virtual void respond(const uint8_t* data, size_t length) = 0;
  // Links the line at its board path and starts answering; false when the line cannot be made.
  bool startLine(const char* boardPath) {
    if (!pty.open(boardPath)) return false;
    writer.start();
    pty.start([this](const uint8_t* data, size_t length) {
      respond(data, length);
      return std::vector<uint8_t>{};
    });
    return true;
  }
  // What is still due is dropped; the line goes away.
  void stopLine() {
    writer.stop();
    pty.closeLine();
  }
  // The whole telecommands among what arrived; what comes while the device cannot hear is lost.
  std::vector<std::vector<uint8_t>> take(const uint8_t* data, size_t length, bool hearing) {
    std::vector<std::vector<uint8_t>> packets;
    std::lock_guard<std::mutex> guard(lock);
    if (!hearing) {
      pending.clear();
      return packets;
    }
    pending.insert(pending.end(), data, data + length);
    bad += cutTelecommands(pending, packets);
    return packets;
  }
  // Logged, recorded and announced to the waiters.
  void record(const Telecommand& tc) {
    std::string path;
    {
      std::lock_guard<std::mutex> guard(lock);
      path = logPath;
      if (!tc.crcGood) bad++;
      received.add(tc);
    }
    logTelecommand(path, tc.apid, tc.sequenceCount, tc.crcGood, tc.payload);
    arrived.notify_all();
  }
  Faults currentFaults() {
    std::lock_guard<std::mutex> guard(lock);
    return faultSource ? faultSource() : fixedFaults;
  }

  sim::PtyDevice pty;
  sim::DueWriter writer{pty};
  mutable std::mutex lock;

 private:
  mutable std::condition_variable arrived;
  std::vector<uint8_t> pending;
  KeptHistory<Telecommand> received;
  Faults fixedFaults{};
  std::function<Faults()> faultSource;
  std::string logPath;
  std::atomic<uint32_t> bad{0};
};

}  // namespace sim::payload
