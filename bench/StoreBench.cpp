#include <benchmark/benchmark.h>
#include <pthread.h>

#include <array>
#include <cstring>

#include "bench/support/BenchPairs.h"
#include "bench/RawBaselines.h"
#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"
#include "framework/core/storagemanager/PoolManager.h"

namespace {

PoolConfiguration tcLikeConfig() {
  return {{300, 16}, {300, 32}, {200, 64}, {200, 128}, {100, 1024}, {10, 2048}};
}

// One element's life in a store: add (lock, search, unlock, copy), get, delete (lock, zero,
// unlock).
void BM_StoreAddGetDelete64(benchmark::State& state) {
  PoolManager pool(0x10F00001, tcLikeConfig());
  std::array<uint8_t, 64> data{};
  data.fill(0xA5);
  for (auto _ : state) {
    StoreId id;
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (pool.storeData(&id, data.data(), data.size(), true) != RESULT_OK ||
        pool.readData(id, &p, &size) != RESULT_OK || pool.deleteData(id) != RESULT_OK) {
      state.SkipWithError("store call failed");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_StoreAddGetDelete64);

// The same with half of the 64-byte sub-pool in use, so the search walks 100 elements.
void BM_StoreAddGetDelete64HalfFull(benchmark::State& state) {
  PoolManager pool(0x10F00002, tcLikeConfig());
  std::array<uint8_t, 64> data{};
  for (int i = 0; i < 100; i++) {
    StoreId id;
    pool.storeData(&id, data.data(), data.size(), true);
  }
  for (auto _ : state) {
    StoreId id;
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (pool.storeData(&id, data.data(), data.size(), true) != RESULT_OK ||
        pool.readData(id, &p, &size) != RESULT_OK || pool.deleteData(id) != RESULT_OK) {
      state.SkipWithError("store call failed");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_StoreAddGetDelete64HalfFull);

void BM_StoreGet64(benchmark::State& state) {
  PoolManager pool(0x10F00003, tcLikeConfig());
  std::array<uint8_t, 64> data{};
  StoreId id;
  pool.storeData(&id, data.data(), data.size(), true);
  for (auto _ : state) {
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (pool.readData(id, &p, &size) != RESULT_OK) {
      state.SkipWithError("store read failed");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_StoreGet64);

// The work a store cannot avoid: two bare lock/unlock pairs (reserve, delete), the copy in and
// the zeroing of the element.
void BM_RawLockMemcpy64(benchmark::State& state) {
  rawbaseline::PiTimedMutex mutex;
  std::array<uint8_t, 64> data{};
  std::array<uint8_t, 64> element{};
  for (auto _ : state) {
    int status = mutex.lock(20);
    status |= mutex.unlock();
    std::memcpy(element.data(), data.data(), element.size());
    benchmark::DoNotOptimize(element.data());
    status |= mutex.lock(20);
    std::memset(element.data(), 0, element.size());
    status |= mutex.unlock();
    benchmark::ClobberMemory();
    if (status != 0) {
      state.SkipWithError("lock failed");
      break;
    }
  }
}
BENCHMARK(BM_RawLockMemcpy64);

// A PUS-sized record: a few header-like fields and 200 bytes of payload, big-endian.
class PusLikeRecord : public SerialLinkedListAdapter<SerializeIF> {
 public:
  explicit PusLikeRecord(const uint8_t* payload) : data(payload, static_cast<uint16_t>(200)) {
    setStart(&packetId);
    packetId.linkNext(&sequence);
    sequence.linkNext(&length);
    length.linkNext(&service);
    service.linkNext(&subservice);
    subservice.linkNext(&time);
    time.linkNext(&data);
    data.markLast();
  }
  SerializeElement<uint16_t> packetId{static_cast<uint16_t>(0x0865)};
  SerializeElement<uint16_t> sequence{static_cast<uint16_t>(0xC001)};
  SerializeElement<uint16_t> length{static_cast<uint16_t>(211)};
  SerializeElement<uint8_t> service{static_cast<uint8_t>(3)};
  SerializeElement<uint8_t> subservice{static_cast<uint8_t>(25)};
  SerializeElement<uint32_t> time{static_cast<uint32_t>(0x12345678)};
  SerializeElement<SerialBufferAdapter<uint16_t>> data;
};

void BM_SerializePusRecord(benchmark::State& state) {
  std::array<uint8_t, 200> payload{};
  PusLikeRecord record(payload.data());
  std::array<uint8_t, 256> out{};
  for (auto _ : state) {
    size_t written = 0;
    record.serialize(out.data(), &written, out.size(), ByteOrder::BIG);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * record.serializedLength());
}
BENCHMARK(BM_SerializePusRecord);

void BM_MemcpyPusRecord(benchmark::State& state) {
  std::array<uint8_t, 212> in{};
  std::array<uint8_t, 256> out{};
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 212);
}
BENCHMARK(BM_MemcpyPusRecord);

RUZA_BENCH_PAIR("BM_StoreAddGetDelete64", "BM_RawLockMemcpy64");
RUZA_BENCH_PAIR("BM_StoreAddGetDelete64HalfFull", "BM_RawLockMemcpy64");
RUZA_BENCH_PAIR("BM_SerializePusRecord", "BM_MemcpyPusRecord");

}  // namespace
