#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sim/framework/PtyDevice.h"

namespace sim {

// The answers of a pseudo-terminal model, each written to the line once it is due: a thread
// sleeps until the next is due or a new one comes, so late and split answers cost no polling.
class DueWriter {
 public:
  explicit DueWriter(PtyDevice& line) : line(line) {}
  ~DueWriter() { stop(); }
  DueWriter(const DueWriter&) = delete;
  DueWriter& operator=(const DueWriter&) = delete;

  void start();
  // What is still due is dropped.
  void stop();
  // After everything due no later than it.
  void schedule(std::vector<uint8_t> bytes, uint32_t delayMs);
  // Waits until everything due has been written; false at the deadline.
  bool waitUntilSent(uint32_t timeoutMs);

 private:
  void run();

  using Due = std::pair<std::chrono::steady_clock::time_point, std::vector<uint8_t>>;
  PtyDevice& line;
  std::mutex lock;
  std::condition_variable wake;
  std::condition_variable sentAll;
  std::deque<Due> outgoing;
  bool running = false;
  bool writing = false;
  std::thread thread;
};

}  // namespace sim
