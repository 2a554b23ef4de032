/*
 * Puts load and contention on shared buses and locks from threads of their own, and counts open
 * descriptors. Both classes join their thread in the destructor, so the interface, cookie or mutex
 * passed in must outlive the object.
 */
#include "tests/support/BusNeighbour.h"

#include <dirent.h>

#include <algorithm>
#include <chrono>

namespace testsupport {

// Entries "." and ".." and the descriptor of the listing itself are counted too: with only 0, 1
// and 2 open it returns 6, so compare two calls.
size_t openDescriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir != nullptr && readdir(dir) != nullptr) count++;
  if (dir != nullptr) closedir(dir);
  return count;
}

I2cNeighbour::I2cNeighbour(I2cComIF& i2c, I2cCookie& cookie, std::vector<uint8_t> expected)
    : i2c(i2c), cookie(cookie), expected(std::move(expected)), thread([this] { run(); }) {}

I2cNeighbour::~I2cNeighbour() { stop(); }

void I2cNeighbour::stop() {
  stopping = true;
  if (thread.joinable()) thread.join();
}

void I2cNeighbour::run() {
  while (!stopping.load()) {
    uint8_t pointer = 0;
    uint8_t* reply = nullptr;
    size_t size = 0;
    // A failed call counts as a mismatch; the size is compared first so that std::equal stays
    // within the reply.
    const bool exchanged =
        i2c.sendMessage(&cookie, &pointer, 1) == RESULT_OK &&
        i2c.requestReceiveMessage(&cookie, expected.size()) == RESULT_OK &&
        i2c.readReceivedMessage(&cookie, &reply, &size) == RESULT_OK && size == expected.size() &&
        std::equal(expected.begin(), expected.end(), reply);
    if (!exchanged) mismatches++;
    count++;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

HeldLock::HeldLock(MutexIF& mutex, std::chrono::milliseconds holdFor) {
  // This local may be captured by reference because the constructor waits for the thread's last
  // use of it.
  std::atomic<bool> held{false};
  thread = std::thread([&mutex, &held, holdFor] {
    mutex.lock(LockWaitMode::WAIT_TIMEOUT, 1000);
    held = true;
    std::this_thread::sleep_for(holdFor);
    mutex.unlock();
  });
  while (!held.load()) std::this_thread::yield();
}

HeldLock::~HeldLock() {
  if (thread.joinable()) thread.join();
}

}  // namespace testsupport
