#include <benchmark/benchmark.h>
#include <pthread.h>

#include <vector>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"

namespace {

// The raw limit: a bitwise CRC is the naive form; the table-driven one is ours.
uint16_t bitwiseCrc16(const uint8_t* data, size_t len, uint16_t crc) {
  for (size_t i = 0; i < len; i++) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; b++) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
  }
  return crc;
}

void BM_Crc16_2048(benchmark::State& state) {
  std::vector<uint8_t> packet(2048, 0xA5);
  for (auto _ : state) benchmark::DoNotOptimize(computeCrc16(packet.data(), packet.size(), 0xFFFF));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_Crc16_2048);

void BM_Crc16_2048_Bitwise(benchmark::State& state) {
  std::vector<uint8_t> packet(2048, 0xA5);
  for (auto _ : state) benchmark::DoNotOptimize(bitwiseCrc16(packet.data(), packet.size(), 0xFFFF));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2048);
}
BENCHMARK(BM_Crc16_2048_Bitwise);

void BM_MutexGuard(benchmark::State& state) {
  MutexIF* mutex = MutexFactory::singleton()->newMutex();
  for (auto _ : state) {
    MutexGuard guard(mutex, LockWaitMode::WAIT_TIMEOUT, 20);
    benchmark::DoNotOptimize(guard.result());
  }
  MutexFactory::singleton()->destroyMutex(mutex);
}
BENCHMARK(BM_MutexGuard);

void BM_PthreadMutexBare(benchmark::State& state) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
  }
}
BENCHMARK(BM_PthreadMutexBare);

}  // namespace
