#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/framework/KeptHistory.h"
#include "sim/framework/SimulatedDevice.h"

// A device on a serial line: holds the master side of a real pseudo-terminal whose slave side
// appears at the device's board path under the run directory, where the UART interface opens
// it as it opens the board's device.
namespace sim {

class PtyDevice : public SimulatedDevice {
 public:
  // Everything that arrived in one read from the line; the bytes returned are the answer.
  using Responder = std::function<std::vector<uint8_t>(const uint8_t* data, size_t length)>;

  PtyDevice() = default;
  ~PtyDevice() override;
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // Opens the pseudo-terminal and links its slave at boardPath (such as "/dev/ul-plcam")
  // resolved for this profile. False when any step fails.
  bool open(const std::string& boardPath);
  const std::string& slaveName() const { return slave; }
  int masterDescriptor() const { return master; }

  // Starts answering: a thread reads the line and hands each read to the responder. Without
  // one, what arrives is only collected.
  void start(Responder responder = nullptr);
  // Writes bytes towards the flight side, with the device's fault applied.
  bool send(const std::vector<uint8_t>& bytes);
  bool send(const std::string& text);
  // The bytes read from the line so far, the first RECEIVED_KEPT of them.
  std::vector<uint8_t> received() const;
  // Waits until at least `count` bytes arrived, kept or not; false at the deadline.
  bool waitForReceived(size_t count, uint32_t timeoutMs) const;
  // The simulator's end goes away, as a device that is unplugged.
  void closeLine();
  // Times the reader woke up (bytes, a hang-up or the stop), for tests of an idle line.
  uint32_t readerWakeUps() const { return passes.load(); }

  // How long the reader rests when nobody holds the line open.
  static constexpr int HANG_UP_WAIT_MS = 100;
  static constexpr size_t RECEIVED_KEPT = 65536;

 private:
  void readLoop();
  void stop();

  int master = -1;
  // Kept open so the line stays up before the flight side opens it and between its opens.
  int slaveKeeper = -1;
  std::string slave;
  std::string link;
  Responder responder;
  std::thread reader;
  std::atomic<bool> running{false};
  // Written by stop() to end the reader's wait at once.
  int wakeUp = -1;
  std::atomic<uint32_t> passes{0};
  mutable std::mutex lock;
  mutable std::condition_variable arrived;
  KeptHistory<uint8_t> collected{RECEIVED_KEPT};
};

}  // namespace sim
