/*
 * Holds the state and helpers the rest of the layer leans on: the node's own address, the drop and
 * traffic counters, the monotonic clock and the thread starter. csp_init sets the address once,
 * and until then initialised() is false, which makes csp_connect refuse. Counters are atomics that
 * any thread may raise without a lock; reportDrop adds a shared, paced warning line to them.
 */
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/csp/CspInternal.h"

namespace csp::detail {

namespace {

// -1 means not initialised; an int is used because 0 is itself a valid address.
std::atomic<int> address{-1};

// The smallest stack a thread of the layer gets: callers ask for sizes of the CSP library's
// microcontroller ports (500), far below what a Linux thread needs.
constexpr size_t MINIMUM_STACK = 64 * 1024;

}  // namespace

AtomicCounters& counters() {
  static AtomicCounters all;
  return all;
}

// The counter goes up on every call, only the printing is paced. If 50 drops come within one
// second, the first prints and 49 are held back; the first drop after that second prints and
// reports those 49, whatever their kind.
void reportDrop(std::atomic<uint32_t>& counter, const char* what) {
  counter.fetch_add(1, std::memory_order_relaxed);
  // One shared pace for every kind of drop: a flood of bad frames prints a line a second.
  static std::mutex paceLock;
  static uint64_t lastLineMs = 0;
  static uint32_t suppressed = 0;
  bool print = false;
  uint32_t skipped = 0;
  {
    std::lock_guard<std::mutex> guard(paceLock);
    const uint64_t now = monotonicUs() / 1000ULL;
    // Zero marks that no line was printed yet, so the first drop prints at once.
    if (lastLineMs == 0 || now - lastLineMs >= 1000) {
      print = true;
      skipped = suppressed;
      suppressed = 0;
      lastLineMs = now;
    } else {
      suppressed++;
    }
  }
  // Printing happens after paceLock is released, so slow output does not block other threads that
  // report drops.
  if (print) {
    warningStream << "CSP: dropped " << what << " (" << counter.load() << " so far, " << skipped
                  << " other drops not printed)" << std::endl;
  }
}

uint64_t monotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000ULL +
         static_cast<uint64_t>(now.tv_nsec) / 1000ULL;
}

// Returns 0 before csp_init, the same as for a real address 0; initialised() tells the two apart.
uint8_t ownAddress() {
  const int value = address.load();
  return value < 0 ? 0 : static_cast<uint8_t>(value);
}

bool initialised() { return address.load() >= 0; }

bool startThread(const char* name, size_t stackSize, unsigned int priority, void* (*body)(void*),
                 void* argument) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // Nobody joins these threads, so they are detached and release their resources when they end.
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // The largest of the three wins: a request for 500 bytes becomes at least 65536.
  pthread_attr_setstacksize(
      &attributes,
      std::max<size_t>({stackSize, MINIMUM_STACK, static_cast<size_t>(PTHREAD_STACK_MIN)}));
  if (priority != 0) {
    sched_param param{};
    param.sched_priority = static_cast<int>(priority);
    // Without explicit scheduling the new thread would inherit its creator's policy and ignore the
    // two settings below.
    pthread_attr_setinheritsched(&attributes, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attributes, SCHED_FIFO);
    pthread_attr_setschedparam(&attributes, &param);
  }
  pthread_t thread{};
  int status = pthread_create(&thread, &attributes, body, argument);
  if (status != 0 && priority != 0) {
    // Real-time scheduling refused: the layer still runs, with normal scheduling.
    pthread_attr_setinheritsched(&attributes, PTHREAD_INHERIT_SCHED);
    status = pthread_create(&thread, &attributes, body, argument);
  }
  pthread_attr_destroy(&attributes);
  if (status != 0) return false;
  // Linux takes at most 15 characters here; a longer name is not set, and the result is not
  // checked.
  pthread_setname_np(thread, name);
  return true;
}

}  // namespace csp::detail

namespace csp {

// Each value is loaded on its own, so totals may be a few events apart while traffic runs.
Counters counters() {
  const detail::AtomicCounters& c = detail::counters();
  Counters out;
  out.framesReceived = c.framesReceived.load();
  out.framesForOthers = c.framesForOthers.load();
  out.badFrames = c.badFrames.load();
  out.tooLong = c.tooLong.load();
  out.disordered = c.disordered.load();
  out.reassemblyTimeouts = c.reassemblyTimeouts.load();
  out.noBufferReceiving = c.noBufferReceiving.load();
  out.routerQueueFull = c.routerQueueFull.load();
  out.crcErrors = c.crcErrors.load();
  out.unsupportedFlags = c.unsupportedFlags.load();
  out.noConnection = c.noConnection.load();
  out.connectionQueueFull = c.connectionQueueFull.load();
  out.pingsEchoed = c.pingsEchoed.load();
  out.badFrees = c.badFrees.load();
  out.sendFailures = c.sendFailures.load();
  out.packetsSent = c.packetsSent.load();
  out.packetsDelivered = c.packetsDelivered.load();
  return out;
}

}  // namespace csp

// A repeated call returns CSP_ERR_NONE even when it names another address.
int csp_init(uint8_t address) {
  if (address > CSP_MAX_NODE) return CSP_ERR_INVAL;
  int expected = -1;
  // Once: a repeat keeps the first address.
  csp::detail::address.compare_exchange_strong(expected, address);
  return CSP_ERR_NONE;
}
