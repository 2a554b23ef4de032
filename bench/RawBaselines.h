#pragma once

#include <pthread.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

// The raw forms the benchmarks compare against: the same work our primitives do, written
// directly on the library, so a ratio shows what the framework adds and nothing else.
namespace rawbaseline {

// The lock the framework uses: priority inheritance, error checking, a timed wait that tries
// first and reads the monotonic clock only when it must wait.
class PiTimedMutex {
 public:
  PiTimedMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~PiTimedMutex() { pthread_mutex_destroy(&mutex); }
  PiTimedMutex(const PiTimedMutex&) = delete;
  PiTimedMutex& operator=(const PiTimedMutex&) = delete;

  int lock(uint32_t timeoutMs) {
    int status = pthread_mutex_trylock(&mutex);
    if (status != EBUSY) {
      return status;
    }
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    uint64_t ns = static_cast<uint64_t>(deadline.tv_nsec) + uint64_t{timeoutMs} * 1000000ULL;
    deadline.tv_sec += static_cast<time_t>(ns / 1000000000ULL);
    deadline.tv_nsec = static_cast<long>(ns % 1000000000ULL);
    return pthread_mutex_clocklock(&mutex, CLOCK_MONOTONIC, &deadline);
  }
  int unlock() { return pthread_mutex_unlock(&mutex); }

 private:
  pthread_mutex_t mutex;
};

// CRC-16/CCITT-FALSE with a 256-entry table: the method the framework uses.
inline uint16_t tableCrc16(const uint8_t* data, size_t length, uint16_t crc) {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (unsigned i = 0; i < 256; i++) {
      uint16_t value = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; bit++) {
        value = static_cast<uint16_t>((value & 0x8000) ? (value << 1) ^ 0x1021 : value << 1);
      }
      t[i] = value;
    }
    return t;
  }();
  for (size_t i = 0; i < length; i++) {
    crc = static_cast<uint16_t>(table[((crc >> 8) ^ data[i]) & 0xFF] ^ (crc << 8));
  }
  return crc;
}

}  // namespace rawbaseline
