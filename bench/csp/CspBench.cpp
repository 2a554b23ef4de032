#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "bench/support/BenchPairs.h"
#include "bench/csp/GomspaceRig.h"
#include "hal/csp/csp.h"
#include "platform/SimCanBus.h"
#include "sim/csp/CspNodeHost.h"

// Counts every allocation of the process, so a benchmark can show what one exchange allocates.
namespace {
std::atomic<uint64_t> allocations{0};
}
// The replacements pair malloc with free themselves; GCC cannot see that across the inline.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

constexpr uint8_t ECHO_NODE = 10;  // apart from the GomSpace simulators on the same bus
constexpr size_t BYTES = 300;

// An echo node on "can0", once for the whole run, on the stack the CSP interface started when
// the node registered with it.
bool stackReady() {
  static const bool ready = [] {
    if (!gsbench::registerNode(ECHO_NODE, BYTES)) return false;
    static sim::EchoNode echo(ECHO_NODE);
    static sim::CspNodeHost* host =
        new sim::CspNodeHost(platform::SimCanBus::named("can0")->attach());
    host->add(echo);
    host->start();
    return true;
  }();
  return ready;
}

bool exchange(const uint8_t* request, uint8_t* reply) {
  csp_conn_t* conn = csp_connect(CSP_PRIO_HIGH, ECHO_NODE, 7, 0, CSP_O_CRC32);
  if (conn == nullptr) return false;
  csp_packet_t* packet = csp_buffer_get(BYTES);
  if (packet == nullptr) {
    csp_close(conn);
    return false;
  }
  std::memcpy(packet->data, request, BYTES);
  packet->length = BYTES;
  if (csp_send(conn, packet, 1000) != 1) {
    csp_buffer_free(packet);
    csp_close(conn);
    return false;
  }
  csp_packet_t* answer = csp_read(conn, 1000);
  const bool ok = answer != nullptr && answer->length == BYTES;
  if (ok) std::memcpy(reply, answer->data, BYTES);
  if (answer != nullptr) csp_buffer_free(answer);
  csp_close(conn);
  return ok;
}

// One 300-byte request and its echo over the simulated bus: connect, send, read, close.
void BM_CspExchange300(benchmark::State& state) {
  if (!stackReady()) {
    state.SkipWithError("stack did not start");
    return;
  }
  uint8_t request[BYTES];
  uint8_t reply[BYTES];
  for (size_t i = 0; i < BYTES; i++) request[i] = static_cast<uint8_t>(i);
  exchange(request, reply);  // warm-up outside the count
  const uint64_t before = allocations.load();
  uint64_t exchanges = 0;
  for (auto _ : state) {
    if (!exchange(request, reply) || std::memcmp(request, reply, BYTES) != 0) {
      state.SkipWithError("exchange failed");
      break;
    }
    exchanges++;
    benchmark::DoNotOptimize(reply);
  }
  state.counters["allocs_per_exchange"] =
      exchanges == 0
          ? 0.0
          : static_cast<double>(allocations.load() - before) / static_cast<double>(exchanges);
  state.SetBytesProcessed(static_cast<int64_t>(exchanges * 2 * BYTES));
}
BENCHMARK(BM_CspExchange300)->UseRealTime();

// The raw work of the same exchange: the 300 bytes copied and handed to another thread, which
// copies them back and hands them back.
void BM_MemcpyQueueHandOff300(benchmark::State& state) {
  std::mutex lock;
  std::condition_variable changed;
  uint8_t slot[BYTES];
  int turn = 0;  // 0: ours, 1: the echo thread's, 2: stop
  std::thread echo([&] {
    uint8_t copy[BYTES];
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
      changed.wait(guard, [&] { return turn != 0; });
      if (turn == 2) return;
      std::memcpy(copy, slot, BYTES);
      std::memcpy(slot, copy, BYTES);
      turn = 0;
      changed.notify_all();
    }
  });
  uint8_t request[BYTES];
  uint8_t reply[BYTES];
  for (size_t i = 0; i < BYTES; i++) request[i] = static_cast<uint8_t>(i);
  for (auto _ : state) {
    std::unique_lock<std::mutex> guard(lock);
    std::memcpy(slot, request, BYTES);
    turn = 1;
    changed.notify_all();
    changed.wait(guard, [&] { return turn == 0; });
    std::memcpy(reply, slot, BYTES);
    benchmark::DoNotOptimize(reply);
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    turn = 2;
  }
  changed.notify_all();
  echo.join();
  if (std::memcmp(request, reply, BYTES) != 0) state.SkipWithError("copy differs");
}
BENCHMARK(BM_MemcpyQueueHandOff300)->UseRealTime();

// Frames per second of the simulated bus without bit timing: 256 frames sent, then received.
void BM_SimCanBusFrames(benchmark::State& state) {
  platform::SimCanBus* bus = platform::SimCanBus::named("benchbus");
  static CanPortIF* sender = bus->attach();
  static CanPortIF* receiver = bus->attach();
  CanFrame frame;
  frame.dlc = 8;
  uint64_t frames = 0;
  for (auto _ : state) {
    for (uint32_t i = 0; i < 256; i++) {
      frame.id = i;
      sender->send(frame);
    }
    CanFrame got;
    for (uint32_t i = 0; i < 256; i++) {
      if (receiver->receive(got, 100) != CanPortIF::Receive::FRAME || got.id != i) {
        state.SkipWithError("frame lost");
        return;
      }
    }
    frames += 256;
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}
BENCHMARK(BM_SimCanBusFrames);

RUZA_BENCH_PAIR("BM_CspExchange300/real_time", "BM_MemcpyQueueHandOff300/real_time", benchpairs::Measure::REAL);

}  // namespace
