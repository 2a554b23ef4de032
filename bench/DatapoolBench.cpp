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

// A value that differs from the one before at every iteration (a float counter would stop
// changing at 2^24, and unchanged values are not written back).
inline float nextValue(uint32_t counter) { return static_cast<float>(counter & 0xFFFFF); }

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
  uint32_t counter = 0;
  for (auto _ : state) {
    ReturnCode status = set.read(LockWaitMode::WAIT_TIMEOUT, 20);
    for (auto& variable : set.v) {
      variable.value = nextValue(counter);
    }
    counter++;
    if (status != RESULT_OK || set.commit(LockWaitMode::WAIT_TIMEOUT, 20) != RESULT_OK) {
      state.SkipWithError("read or commit failed");
      break;
    }
  }
}
BENCHMARK(BM_DatasetReadCommit8Floats);

// The exact work of a set pass, written on plain arrays: under one bare lock each variable takes
// its entry's value and validity and keeps them as read; under another each changed variable
// goes back with its validity.
struct RawVariable {
  float value = 0;
  float readValue = 0;
  bool valid = false;
  bool readValid = false;
  bool holdsReadCopy = false;
};

struct RawPool {
  float values[8] = {};
  bool valid[8] = {};
};

inline void rawRead(RawVariable& v, const RawPool& pool, int i) {
  v.value = pool.values[i];
  v.valid = pool.valid[i];
  v.readValue = v.value;
  v.readValid = v.valid;
  v.holdsReadCopy = true;
}

inline void rawCommit(RawVariable& v, RawPool& pool, int i) {
  bool unchanged = v.holdsReadCopy && v.valid == v.readValid &&
                   std::memcmp(&v.value, &v.readValue, sizeof(float)) == 0;
  v.holdsReadCopy = false;
  if (!unchanged) {
    pool.values[i] = v.value;
    pool.valid[i] = v.valid;
  }
}

void BM_BareSetPassOf8Floats(benchmark::State& state) {
  rawbaseline::PiTimedMutex mutex;
  RawPool pool;
  RawVariable variables[8];
  uint32_t counter = 0;
  for (auto _ : state) {
    int status = mutex.lock(20);
    for (int i = 0; i < 8; i++) rawRead(variables[i], pool, i);
    status |= mutex.unlock();
    for (auto& variable : variables) {
      variable.value = nextValue(counter);
    }
    counter++;
    status |= mutex.lock(20);
    for (int i = 0; i < 8; i++) rawCommit(variables[i], pool, i);
    status |= mutex.unlock();
    // The copies must really happen: the compiler may not see through the pool.
    benchmark::DoNotOptimize(&pool);
    benchmark::DoNotOptimize(variables);
    benchmark::ClobberMemory();
    if (status != 0 || pool.values[7] != nextValue(counter - 1)) {
      state.SkipWithError("lock failed or value lost");
      break;
    }
  }
}
BENCHMARK(BM_BareSetPassOf8Floats);

// A lone variable: read under the owner's pool lock, changed, committed under the lock.
void BM_PoolVariableReadCommit(benchmark::State& state) {
  BenchOwner owner;
  LocalPoolVariable<float> variable(BENCH_OWNER, 3);
  uint32_t counter = 0;
  for (auto _ : state) {
    ReturnCode status = variable.read(LockWaitMode::WAIT_TIMEOUT, 20);
    variable.value = nextValue(counter);
    counter++;
    if (status != RESULT_OK || variable.commit(LockWaitMode::WAIT_TIMEOUT, 20) != RESULT_OK) {
      state.SkipWithError("read or commit failed");
      break;
    }
  }
}
BENCHMARK(BM_PoolVariableReadCommit);

void BM_BareVariablePass(benchmark::State& state) {
  rawbaseline::PiTimedMutex mutex;
  RawPool pool;
  RawVariable variable;
  uint32_t counter = 0;
  for (auto _ : state) {
    int status = mutex.lock(20);
    rawRead(variable, pool, 3);
    status |= mutex.unlock();
    variable.value = nextValue(counter);
    counter++;
    status |= mutex.lock(20);
    rawCommit(variable, pool, 3);
    status |= mutex.unlock();
    benchmark::DoNotOptimize(&pool);
    benchmark::DoNotOptimize(&variable);
    benchmark::ClobberMemory();
    if (status != 0) {
      state.SkipWithError("lock failed");
      break;
    }
  }
}
BENCHMARK(BM_BareVariablePass);

RUZA_BENCH_PAIR("BM_DatasetReadCommit8Floats", "BM_BareSetPassOf8Floats");
RUZA_BENCH_PAIR("BM_PoolVariableReadCommit", "BM_BareVariablePass");

}  // namespace
