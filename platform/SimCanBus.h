#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "hal/csp/CanPortIF.h"

// The host's stand-in for a CAN bus: named buses inside the process. Every port sees the frames
// of the other ports in the order they were sent; each port's queue is bounded and a full queue
// drops (counted), so no sender ever waits for a reader. With timing on, a frame occupies the
// bus for its bit time at the bus's bit rate.
namespace platform {

struct SimCanCounters {
  uint64_t sent = 0;
  uint64_t delivered = 0;         // frame copies put into a port's queue
  uint64_t droppedQueueFull = 0;  // frame copies lost at a full queue
  uint64_t droppedByHook = 0;
  uint64_t delayedByHook = 0;
};

// What a fault hook decides for one frame; it may also change the frame (corruption).
enum class FrameVerdict { DELIVER, DROP, DELAY };
using FrameHook = std::function<FrameVerdict(CanFrame& frame, uint32_t& delayMs)>;

class SimCanBus {
 public:
  static constexpr size_t MAX_BUSES = 4;
  static constexpr size_t MAX_PORTS = 12;
  static constexpr size_t QUEUE_DEPTH = 1024;

  // The bus of that name, made on first use; it lives until the process ends. Null when the
  // table is full or the name is empty or too long.
  static SimCanBus* named(const char* name);

  // Called once per bus when the host's CAN seam first opens it, before its port is attached:
  // start-up puts the device simulators on the bus this way.
  using FirstOpenHook = void (*)(SimCanBus& bus);
  static void setFirstOpenHook(FirstOpenHook hook);
  // Through the host's CAN seam: the first open of each bus runs the hook.
  static CanPortIF* openThroughSeam(const char* interfaceName, int bitrateKbps);

  // A new port on the bus; null when the bus has MAX_PORTS already.
  CanPortIF* attach();

  void setBitrate(uint32_t kbitPerSecond);
  void setTiming(bool on);
  // Called for every frame before it is delivered, from the sender's thread. Empty: none.
  void setFrameHook(FrameHook hook);
  SimCanCounters counters() const;
  const char* name() const { return busName; }

  class Port;

 private:
  SimCanBus() = default;
  bool send(const Port* from, const CanFrame& frame);

  mutable std::mutex busLock;
  char busName[16]{};
  std::vector<std::unique_ptr<Port>> ports;
  uint32_t bitrateKbps = 1000;
  bool timing = false;
  bool openedThroughSeam = false;
  // End of the last frame's time on the bus: frames follow each other without the sleeps'
  // overshoot adding up.
  std::chrono::steady_clock::time_point busyUntil{};
  FrameHook hook;
  SimCanCounters count;
};

// The host's CAN seam: opens a port on the simulated bus of the interface's name. Null on the
// board, whose start-up keeps SocketCAN.
CanPortOpener hostCanPortOpener();

}  // namespace platform
