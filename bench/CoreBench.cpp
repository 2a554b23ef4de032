/*
 * Times two basic building blocks beside bare versions of the same work: a CRC over 2048 bytes and
 * a timed mutex lock. The CRC pair runs over equal buffers with the same start value 0xFFFF, and
 * the lock pair uses the same timeout argument of 20. Both mutexes are made before their loops, so
 * creating them is not in the figures. The pairs at the end tie each framework benchmark to its
 * baseline by name.
 */
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <vector>

#include "bench/support/BenchPairs.h"
#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "bench/RawBaselines.h"

namespace {

void BM_Crc16_2048(benchmark::State& state) {
  std::vector<uint8_t> packet(2048, 0xA5);
  // Compared once before the timed loop, so a CRC that is fast but wrong gives an error instead of
  // a figure.
  if (computeCrc16(packet.data(), packet.size(), 0xFFFF) !=
      rawbaseline::tableCrc16(packet.data(), packet.size(), 0xFFFF)) {
    state.SkipWithError("CRC differs from the baseline");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(computeCrc16(packet.data(), packet.size(), 0xFFFF));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_Crc16_2048);

// The same table method written directly.
void BM_Crc16_2048_RawTable(benchmark::State& state) {
  std::vector<uint8_t> packet(2048, 0xA5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(rawbaseline::tableCrc16(packet.data(), packet.size(), 0xFFFF));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_Crc16_2048_RawTable);

void BM_MutexGuard(benchmark::State& state) {
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  // Its type hidden from the compiler, as the objects' mutexes are.
  benchmark::DoNotOptimize(mutex);
  for (auto _ : state) {
    // Built and destroyed within the loop body, so each iteration pays for the guard's whole life.
    MutexGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, 20);
    if (guard.result() != RESULT_OK) {
      state.SkipWithError("lock failed");
      break;
    }
  }
  MutexFactory::singleton()->destroyMutex(mutex);
}
BENCHMARK(BM_MutexGuard);

// The same priority-inheritance, error-checking, timed lock on the library directly.
void BM_PthreadPiTimedMutexBare(benchmark::State& state) {
  rawbaseline::PiTimedMutex mutex;
  for (auto _ : state) {
    if (mutex.lock(20) != 0 || mutex.unlock() != 0) {
      state.SkipWithError("lock failed");
      break;
    }
  }
}
BENCHMARK(BM_PthreadPiTimedMutexBare);

RUZA_BENCH_PAIR("BM_Crc16_2048", "BM_Crc16_2048_RawTable");
RUZA_BENCH_PAIR("BM_MutexGuard", "BM_PthreadPiTimedMutexBare");

}  // namespace
