#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <pthread.h>

#include <array>
#include <bit>
#include <vector>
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
// unlock), called through the store's interface as the program's objects call it (the compiler
// must not see the store's type and call it directly). halfFull elements of the 64-byte sub-pool
// are in use before.
void storeCycle(benchmark::State& state, ObjectId objectId, int halfFull) {
  PoolManager pool(objectId, tcLikeConfig());
  StorageManagerIF* store = &pool;
  benchmark::DoNotOptimize(store);
  std::array<uint8_t, 64> data{};
  for (int i = 0; i < halfFull; i++) {
    StoreId id;
    if (store->storeData(&id, data.data(), data.size(), true) != RESULT_OK) {
      state.SkipWithError("store fill failed");
      return;
    }
  }
  data.fill(0xA5);
  for (auto _ : state) {
    StoreId id;
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (store->storeData(&id, data.data(), data.size(), true) != RESULT_OK ||
        store->readData(id, &p, &size) != RESULT_OK || size != data.size() ||
        p[63] != data[63] || store->deleteData(id) != RESULT_OK) {
      state.SkipWithError("store call failed");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}

void BM_StoreAddGetDelete64(benchmark::State& state) { storeCycle(state, 0x10F00001, 0); }
BENCHMARK(BM_StoreAddGetDelete64);

// The same with half of the 64-byte sub-pool in use.
void BM_StoreAddGetDelete64HalfFull(benchmark::State& state) {
  storeCycle(state, 0x10F00002, 100);
}
BENCHMARK(BM_StoreAddGetDelete64HalfFull);

void BM_StoreGet64(benchmark::State& state) {
  PoolManager pool(0x10F00003, tcLikeConfig());
  StorageManagerIF* store = &pool;
  benchmark::DoNotOptimize(store);
  std::array<uint8_t, 64> data{};
  StoreId id;
  store->storeData(&id, data.data(), data.size(), true);
  for (auto _ : state) {
    const uint8_t* p = nullptr;
    size_t size = 0;
    if (store->readData(id, &p, &size) != RESULT_OK) {
      state.SkipWithError("store read failed");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_StoreGet64);

// The exact work of a store, written directly: the sub-pool sizes of the configuration, the
// lowest free element of a bit set under a bare lock, the copy in, an id naming sub-pool and
// element, the id's checks and the size of the read, the zeroing and the freeing under the lock
// again.
class RawStore {
 public:
  // The sub-pools' sizes and counts come from the configuration at run time, as the store's do.
  explicit RawStore(size_t halfFull = 0) {
    const PoolConfiguration config = tcLikeConfig();
    for (size_t i = 0; i < SUB_POOLS; i++) {
      elementSizes[i] = config[i].elementSize;
      elementCounts[i] = config[i].numberOfElements;
      data[i].assign(size_t{elementSizes[i]} * elementCounts[i], 0);
      sizes[i].assign(elementCounts[i], FREE);
      bits[i].assign((elementCounts[i] + 63) / 64, ~uint64_t{0});
      if (elementCounts[i] % 64 != 0) {
        bits[i].back() = (uint64_t{1} << (elementCounts[i] % 64)) - 1;
      }
    }
    std::array<uint8_t, 64> fill{};
    for (size_t i = 0; i < halfFull; i++) add(fill.data(), fill.size());
  }

  // Returns the element's id (sub-pool in the upper half, element in the lower), -1 when none
  // is free.
  int64_t add(const uint8_t* bytes, size_t size) {
    size_t pool = 0;
    while (pool < SUB_POOLS && elementSizes[pool] < size) pool++;
    if (pool == SUB_POOLS) return -1;
    int64_t element = -1;
    if (mutex.lock(20) != 0) return -1;
    for (size_t word = firstFree[pool]; word < bits[pool].size(); word++) {
      if (bits[pool][word] != 0) {
        const int bit = std::countr_zero(bits[pool][word]);
        bits[pool][word] &= bits[pool][word] - 1;
        firstFree[pool] = word;
        element = static_cast<int64_t>(word * 64) + bit;
        sizes[pool][static_cast<size_t>(element)] = static_cast<uint32_t>(size);
        break;
      }
    }
    mutex.unlock();
    if (element < 0) return -1;
    std::memcpy(data[pool].data() + static_cast<size_t>(element) * elementSizes[pool], bytes,
                size);
    return static_cast<int64_t>(pool << 16) | element;
  }

  const uint8_t* get(int64_t id, size_t* size) const {
    const auto pool = static_cast<size_t>(id >> 16);
    const auto e = static_cast<size_t>(id & 0xFFFF);
    if (pool >= SUB_POOLS || e >= elementCounts[pool] || sizes[pool][e] == FREE) return nullptr;
    *size = sizes[pool][e];
    return data[pool].data() + e * elementSizes[pool];
  }

  bool remove(int64_t id) {
    const auto pool = static_cast<size_t>(id >> 16);
    const auto e = static_cast<size_t>(id & 0xFFFF);
    if (pool >= SUB_POOLS || e >= elementCounts[pool]) return false;
    if (mutex.lock(20) != 0) return false;
    std::memset(data[pool].data() + e * elementSizes[pool], 0, elementSizes[pool]);
    sizes[pool][e] = FREE;
    bits[pool][e / 64] |= uint64_t{1} << (e % 64);
    if (e / 64 < firstFree[pool]) firstFree[pool] = e / 64;
    return mutex.unlock() == 0;
  }

 private:
  static constexpr size_t SUB_POOLS = 6;
  static constexpr uint32_t FREE = 0xFFFFFFFF;
  uint32_t elementSizes[SUB_POOLS] = {};
  uint16_t elementCounts[SUB_POOLS] = {};
  rawbaseline::PiTimedMutex mutex;
  std::vector<uint8_t> data[SUB_POOLS];
  std::vector<uint32_t> sizes[SUB_POOLS];
  std::vector<uint64_t> bits[SUB_POOLS];
  size_t firstFree[SUB_POOLS] = {};
};

void rawStoreCycle(benchmark::State& state, size_t halfFull) {
  RawStore store(halfFull);
  std::array<uint8_t, 64> data{};
  data.fill(0xA5);
  // A size known at run time, as the store's callers pass it.
  size_t length = data.size();
  benchmark::DoNotOptimize(length);
  for (auto _ : state) {
    const int64_t element = store.add(data.data(), length);
    size_t size = 0;
    const uint8_t* p = element >= 0 ? store.get(element, &size) : nullptr;
    if (p == nullptr || size != length || p[63] != 0xA5 || !store.remove(element)) {
      state.SkipWithError("raw store call failed");
      break;
    }
    benchmark::DoNotOptimize(p);
  }
}

void BM_RawStoreAddGetDelete64(benchmark::State& state) { rawStoreCycle(state, 0); }
BENCHMARK(BM_RawStoreAddGetDelete64);

void BM_RawStoreAddGetDelete64HalfFull(benchmark::State& state) { rawStoreCycle(state, 100); }
BENCHMARK(BM_RawStoreAddGetDelete64HalfFull);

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

// The same record written directly: the header fields byte-swapped into place, then the payload.
void BM_MemcpyPusRecord(benchmark::State& state) {
  std::array<uint8_t, 200> payload{};
  const uint16_t packetId = 0x0865;
  const uint16_t sequence = 0xC001;
  const uint16_t length = 211;
  const uint32_t time = 0x12345678;
  std::array<uint8_t, 256> out{};
  auto write = [&](uint8_t* p) {
    const uint16_t fields[3] = {htons(packetId), htons(sequence), htons(length)};
    std::memcpy(p, fields, sizeof(fields));
    p[6] = 3;
    p[7] = 25;
    const uint32_t bigTime = htonl(time);
    std::memcpy(p + 8, &bigTime, sizeof(bigTime));
    std::memcpy(p + 12, payload.data(), payload.size());
  };
  // The same bytes as the record's serialisation.
  PusLikeRecord record(payload.data());
  std::array<uint8_t, 256> expected{};
  size_t written = 0;
  record.serialize(expected.data(), &written, expected.size(), ByteOrder::BIG);
  write(out.data());
  if (written != 212 || std::memcmp(out.data(), expected.data(), written) != 0) {
    state.SkipWithError("bytes differ from the record's");
    return;
  }
  for (auto _ : state) {
    write(out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 212);
}
BENCHMARK(BM_MemcpyPusRecord);

RUZA_BENCH_PAIR("BM_StoreAddGetDelete64", "BM_RawStoreAddGetDelete64");
RUZA_BENCH_PAIR("BM_StoreAddGetDelete64HalfFull", "BM_RawStoreAddGetDelete64HalfFull");
RUZA_BENCH_PAIR("BM_SerializePusRecord", "BM_MemcpyPusRecord");

}  // namespace
