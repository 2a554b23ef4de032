#include "platform/SimCanBus.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform {

class SimCanBus::Port : public CanPortIF {
 public:
  explicit Port(SimCanBus& bus_) : bus(bus_), queue(QUEUE_DEPTH) {}

  bool send(const CanFrame& frame) override { return bus.send(this, frame); }

  Receive receive(CanFrame& frame, uint32_t timeoutMs) override {
    std::unique_lock<std::mutex> lock(queueLock);
    auto ready = [this] { return count > 0 || woken; };
    if (timeoutMs == WAIT_FOREVER) {
      arrived.wait(lock, ready);
    } else if (!arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
      return Receive::TIMEOUT;
    }
    if (count == 0) {
      woken = false;
      return Receive::TIMEOUT;
    }
    frame = queue[head];
    head = (head + 1) % QUEUE_DEPTH;
    count--;
    return Receive::FRAME;
  }

  void wake() override {
    std::lock_guard<std::mutex> guard(queueLock);
    woken = true;
    arrived.notify_all();
  }

  // False when the queue is full. A receiver waits only on an empty queue, so only the first
  // frame into it wakes them (all of them); the frames of a burst after it cost no wake-up.
  bool put(const CanFrame& frame) {
    std::lock_guard<std::mutex> guard(queueLock);
    if (count >= QUEUE_DEPTH) return false;
    queue[(head + count) % QUEUE_DEPTH] = frame;
    count++;
    if (count == 1) arrived.notify_all();
    return true;
  }

 private:
  SimCanBus& bus;
  std::mutex queueLock;
  std::condition_variable arrived;
  std::vector<CanFrame> queue;
  size_t head = 0;
  size_t count = 0;
  bool woken = false;
};

namespace {

std::mutex tableLock;
SimCanBus* buses[SimCanBus::MAX_BUSES]{};
std::atomic<SimCanBus::FirstOpenHook> firstOpenHook{nullptr};

// Bits of an extended data frame without stuffing: 67 of framing and 8 per data byte.
std::chrono::nanoseconds frameTime(uint8_t dlc, uint32_t kbps) {
  const uint64_t bits = 67 + 8ULL * dlc;
  return std::chrono::nanoseconds(bits * 1000000ULL / (kbps == 0 ? 1 : kbps));
}

CanPortIF* openSimPort(const char* interfaceName, int bitrateKbps) {
  return SimCanBus::openThroughSeam(interfaceName, bitrateKbps);
}

}  // namespace

void SimCanBus::setFirstOpenHook(FirstOpenHook hook) { firstOpenHook.store(hook); }

CanPortIF* SimCanBus::openThroughSeam(const char* interfaceName, int bitrateKbps) {
  SimCanBus* bus = named(interfaceName);
  if (bus == nullptr) return nullptr;
  if (bitrateKbps > 0) bus->setBitrate(static_cast<uint32_t>(bitrateKbps));
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(bus->busLock);
    first = !bus->openedThroughSeam;
    bus->openedThroughSeam = true;
  }
  FirstOpenHook hook = firstOpenHook.load();
  if (first && hook != nullptr) hook(*bus);
  return bus->attach();
}

SimCanBus* SimCanBus::named(const char* name) {
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= sizeof(SimCanBus::busName)) {
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(tableLock);
  for (auto* bus : buses) {
    if (bus != nullptr && std::strcmp(bus->busName, name) == 0) return bus;
  }
  for (auto*& bus : buses) {
    if (bus == nullptr) {
      bus = new SimCanBus();
      std::snprintf(bus->busName, sizeof(bus->busName), "%s", name);
      return bus;
    }
  }
  return nullptr;
}

CanPortIF* SimCanBus::attach() {
  std::lock_guard<std::mutex> guard(busLock);
  if (ports.size() >= MAX_PORTS) return nullptr;
  ports.push_back(std::make_unique<Port>(*this));
  return ports.back().get();
}

void SimCanBus::setBitrate(uint32_t kbitPerSecond) {
  std::lock_guard<std::mutex> guard(busLock);
  bitrateKbps = kbitPerSecond;
}

void SimCanBus::setTiming(bool on) {
  std::lock_guard<std::mutex> guard(busLock);
  timing = on;
}

void SimCanBus::setFrameHook(FrameHook newHook) {
  std::lock_guard<std::mutex> guard(busLock);
  hook = std::move(newHook);
}

SimCanCounters SimCanBus::counters() const {
  std::lock_guard<std::mutex> guard(busLock);
  return count;
}

bool SimCanBus::send(const Port* from, const CanFrame& original) {
  if (original.dlc > 8) return false;
  CanFrame frame = original;
  frame.id &= CanFrame::ID_MASK;
  // The bus lock is held for the frame's whole time on the bus: one frame at a time, as on a
  // real bus after arbitration.
  std::lock_guard<std::mutex> guard(busLock);
  count.sent++;
  if (hook) {
    uint32_t delayMs = 0;
    const FrameVerdict verdict = hook(frame, delayMs);
    if (verdict == FrameVerdict::DROP) {
      count.droppedByHook++;
      return true;  // lost on the wire: the sender cannot tell
    }
    if (verdict == FrameVerdict::DELAY) {
      count.delayedByHook++;
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    }
    frame.id &= CanFrame::ID_MASK;
    if (frame.dlc > 8) frame.dlc = 8;
  }
  if (timing) {
    // A frame that follows within the sleeps' usual lateness counts as back-to-back, so the
    // wake-up delays do not stretch the bit rate.
    const auto earliest = std::chrono::steady_clock::now() - std::chrono::microseconds(250);
    busyUntil = (busyUntil > earliest ? busyUntil : earliest) + frameTime(frame.dlc, bitrateKbps);
    std::this_thread::sleep_until(busyUntil);
  }
  for (auto& port : ports) {
    if (port.get() == from) continue;
    if (port->put(frame)) {
      count.delivered++;
    } else {
      count.droppedQueueFull++;
    }
  }
  return true;
}

CanPortOpener hostCanPortOpener() {
#ifdef RUZA_PROFILE_HOST
  return &openSimPort;
#else
  (void)&openSimPort;
  return nullptr;
#endif
}

}  // namespace platform
