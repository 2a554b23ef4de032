#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "framework/core/ipc/MutexIF.h"
#include "framework/fdir/events/EventManager.h"
#include "hal/linux/i2c/I2cComIF.h"

namespace testsupport {

// Descriptors the test process holds open now.
size_t openDescriptors();

// Another task on the same I2C interface: a thread that reads a device's first registers over
// and over (pointer 0, then the expected bytes) until stopped, and counts every exchange whose
// reply was not exactly what the device holds.
class I2cNeighbour {
 public:
  I2cNeighbour(I2cComIF& i2c, I2cCookie& cookie, std::vector<uint8_t> expected);
  ~I2cNeighbour();
  I2cNeighbour(const I2cNeighbour&) = delete;
  I2cNeighbour& operator=(const I2cNeighbour&) = delete;

  // Ends the thread; the counts stay readable.
  void stop();
  int mixed() const { return mismatches.load(); }
  int exchanges() const { return count.load(); }

 private:
  void run();

  I2cComIF& i2c;
  I2cCookie& cookie;
  std::vector<uint8_t> expected;
  std::atomic<bool> stopping{false};
  std::atomic<int> mismatches{0};
  std::atomic<int> count{0};
  std::thread thread;
};

// Another task holding a lock (an owner's pool lock) for a while: taken by the time the
// constructor returns, released by the thread after `holdFor`; the destructor waits for it.
class HeldLock {
 public:
  HeldLock(MutexIF& mutex, std::chrono::milliseconds holdFor);
  ~HeldLock();
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  std::thread thread;
};

// Polls `done` while the event manager forwards what the tasks raised; false at the deadline.
template <typename Done>
bool waitServingEvents(EventManager& events, Done&& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done() && std::chrono::steady_clock::now() < end) {
    events.performOperation(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

}  // namespace testsupport
