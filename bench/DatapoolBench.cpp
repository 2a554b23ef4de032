#include <benchmark/benchmark.h>
#include <pthread.h>

#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/BenchPairs.h"
#include "bench/RawBaselines.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"

namespace {

constexpr ObjectId BENCH_OWNER = 0x44FFBE01;

class BenchOwner : public SystemObject, public HasLocalDataPoolIF {
 public:
  BenchOwner() : SystemObject(BENCH_OWNER), poolManager(this, nullptr) {
    for (LocalPoolId id = 0; id < 8; id++) {
      entries.push_back(std::make_unique<PoolEntry<float>>(std::initializer_list<float>{0.0f}));
    }
    poolManager.initializeHousekeepingPoolEntriesOnce(5);
  }
  ObjectId getOwnerId() const override { return getIdentifier(); }
  QueueId getCommandQueueId() const override { return 0; }
  ReturnCode initializeLocalPoolEntries(LocalDataPool& map, LocalDataPoolManager&) override {
    for (LocalPoolId id = 0; id < 8; id++) {
      map.emplace(id, entries[id].get());
    }
    return RESULT_OK;
  }
  uint32_t getTaskPeriodMs() const override { return 400; }
  LocalDataPoolManager* getPoolManager() override { return &poolManager; }
  LocalPoolDataSetBase* getDataSetHandle(Sid) override { return nullptr; }

  LocalDataPoolManager poolManager;

 private:
  std::vector<std::unique_ptr<PoolEntry<float>>> entries;
};

class EightFloats : public StaticLocalDataSet<8> {
 public:
  explicit EightFloats(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, 1) {}
  LocalPoolVariable<float> v[8] = {{BENCH_OWNER, 0, this}, {BENCH_OWNER, 1, this},
                                   {BENCH_OWNER, 2, this}, {BENCH_OWNER, 3, this},
                                   {BENCH_OWNER, 4, this}, {BENCH_OWNER, 5, this},
                                   {BENCH_OWNER, 6, this}, {BENCH_OWNER, 7, this}};
};

// Read and commit of a set of eight floats under the owner's pool lock; every value changes, so
// every commit writes.
void BM_DatasetReadCommit8Floats(benchmark::State& state) {
  BenchOwner owner;
  EightFloats set(&owner);
  float counter = 0;
  for (auto _ : state) {
    ReturnCode status = set.read(LockWaitMode::WAIT_TIMEOUT, 20);
    for (auto& variable : set.v) {
      variable.value = counter;
    }
    counter += 1.0f;
    if (status != RESULT_OK || set.commit(LockWaitMode::WAIT_TIMEOUT, 20) != RESULT_OK) {
      state.SkipWithError("read or commit failed");
      break;
    }
  }
}
BENCHMARK(BM_DatasetReadCommit8Floats);

// The limit: one bare lock and unlock around copying the same 32 bytes out and back in.
void BM_BareMutexCopy32BytesTwice(benchmark::State& state) {
  rawbaseline::PiTimedMutex mutex;
  float pool[8] = {};
  float copy[8] = {};
  float counter = 0;
  for (auto _ : state) {
    int status = mutex.lock(20);
    std::memcpy(copy, pool, sizeof(copy));
    status |= mutex.unlock();
    for (auto& value : copy) {
      value = counter;
    }
    counter += 1.0f;
    status |= mutex.lock(20);
    std::memcpy(pool, copy, sizeof(pool));
    status |= mutex.unlock();
    // The copies must really happen: the compiler may not see through the pool.
    benchmark::DoNotOptimize(pool);
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    if (status != 0) {
      state.SkipWithError("lock failed");
      break;
    }
  }
}
BENCHMARK(BM_BareMutexCopy32BytesTwice);

RUZA_BENCH_PAIR("BM_DatasetReadCommit8Floats", "BM_BareMutexCopy32BytesTwice");

}  // namespace
