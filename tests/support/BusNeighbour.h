#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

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

}  // namespace testsupport
