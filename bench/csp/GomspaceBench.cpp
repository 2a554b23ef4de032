#include <benchmark/benchmark.h>

#include <pthread.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "bench/support/BenchPairs.h"
#include "bench/csp/GomspaceRig.h"
#include "mission/power/GomspaceParamTables.h"
#include "mission/power/GomspaceRemoteParam.h"
#include "mission/power/PCDUHandler.h"
#include "platform/SimCanBus.h"

namespace {

constexpr uint8_t DOCK = 4;
// Apart from the program's PCDU handler in the power rig.
constexpr ObjectId IDLE_PCDU_ID = 0x44FB00A1;

ParamTableInstance dockConfig(std::vector<uint8_t>& memory) {
  ParamTableInstance table;
  table.tableId = 1;
  table.rows = gsparams::P60_CONFIG.data();
  table.rowCount = gsparams::P60_CONFIG.size();
  table.memory = memory.data();
  table.memorySize = memory.size();
  return table;
}

void readDockConfig(benchmark::State& state, bool busTiming) {
  // The rig's handlers started the stack through the CSP interface; its simulators answer.
  if (gsbench::powerRig() == nullptr) {
    state.SkipWithError("power objects not built");
    return;
  }
  platform::SimCanBus::named("can0")->setTiming(busTiming);
  std::vector<uint8_t> memory(gsparams::P60_CONFIG_SIZE);
  ParamTableInstance table = dockConfig(memory);
  for (auto _ : state) {
    if (gs_rparam_get_full_table(&table, DOCK, 1, rparam::CHECKSUM_FULL_TABLE, 500) != 0) {
      state.SkipWithError("table read failed");
      break;
    }
    benchmark::DoNotOptimize(memory.data());
  }
  platform::SimCanBus::named("can0")->setTiming(false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 786);
}

// The whole P60 configuration table (786 bytes of 193 items) read over the simulated bus.
void BM_GomspaceP60ConfigRead(benchmark::State& state) { readDockConfig(state, false); }
BENCHMARK(BM_GomspaceP60ConfigRead)->UseRealTime();

// The same with every frame held for its time at 1 Mbit/s.
void BM_GomspaceP60ConfigReadAt1Mbit(benchmark::State& state) { readDockConfig(state, true); }
BENCHMARK(BM_GomspaceP60ConfigReadAt1Mbit)->UseRealTime();

// The decode alone: the 193 items of one reply into the image. Its figure is its share of the
// GS_PST_TASK period (1 s), not a ratio to a copy that does other work.
void BM_GomspaceP60ConfigDecode(benchmark::State& state) {
  std::vector<uint8_t> memory(gsparams::P60_CONFIG_SIZE);
  ParamTableInstance table = dockConfig(memory);
  std::vector<uint8_t> items;
  for (const auto& row : gsparams::P60_CONFIG) {
    for (size_t i = 0; i < (row.count == 0 ? 1U : row.count); i++) {
      const size_t address = row.address + i * row.size;
      items.push_back(static_cast<uint8_t>(address >> 8));
      items.push_back(static_cast<uint8_t>(address));
      for (size_t b = 0; b < row.size; b++) items.push_back(static_cast<uint8_t>(address + b));
    }
  }
  if (items.size() != 786) {
    state.SkipWithError("item list is not 786 bytes");
    return;
  }
  for (auto _ : state) {
    if (rparam::decodeItems(table, items.data(), items.size()) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(memory.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 786);
  // Rates invert to time per unit: the decode's time, and that time as a share of the period.
  const auto decodes = static_cast<double>(state.iterations());
  state.counters["us_per_decode"] =
      benchmark::Counter(decodes / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["percent_of_period"] =
      benchmark::Counter(decodes / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GomspaceP60ConfigDecode);

// A bare copy of the 412-byte image, for scale.
void BM_Memcpy412(benchmark::State& state) {
  std::vector<uint8_t> from(412, 0x5A);
  std::vector<uint8_t> to(412);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  if (to != from) state.SkipWithError("copy differs");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 412);
}
BENCHMARK(BM_Memcpy412);

// One PCDU handler for the whole run; it stays uninitialised, so every state it holds is off.
PCDUHandler* benchPcdu() {
  static PCDUHandler* pcduHandler = new PCDUHandler(IDLE_PCDU_ID);
  return pcduHandler;
}

// getSwitchState from several threads at once, each switch in turn.
void BM_PcduGetSwitchState(benchmark::State& state) {
  PCDUHandler* handler = benchPcdu();
  uint64_t off = 0;
  uint64_t calls = 0;
  uint8_t switchNr = 0;
  for (auto _ : state) {
    ReturnCode result = handler->getSwitchState(switchNr);
    benchmark::DoNotOptimize(result);
    off += result == PowerSwitchIF::SWITCH_STATE_OFF ? 1 : 0;
    calls++;
    switchNr = static_cast<uint8_t>((switchNr + 1) % pcdu::NUMBER_OF_SWITCHES);
  }
  if (off != calls) state.SkipWithError("a switch read other than off");
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}
BENCHMARK(BM_PcduGetSwitchState)->Threads(1)->Threads(8)->UseRealTime();

// The raw baseline: a bare mutex locked around the read of one state byte.
std::mutex rawSwitchLock;
uint8_t rawSwitchStates[pcdu::NUMBER_OF_SWITCHES] = {};

void BM_RawMutexSwitchRead(benchmark::State& state) {
  uint64_t off = 0;
  uint64_t calls = 0;
  uint8_t switchNr = 0;
  for (auto _ : state) {
    uint8_t value = 0;
    {
      std::lock_guard<std::mutex> guard(rawSwitchLock);
      value = rawSwitchStates[switchNr];
    }
    benchmark::DoNotOptimize(value);
    off += value == 0 ? 1 : 0;
    calls++;
    switchNr = static_cast<uint8_t>((switchNr + 1) % pcdu::NUMBER_OF_SWITCHES);
  }
  if (off != calls) state.SkipWithError("a switch read other than off");
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}
BENCHMARK(BM_RawMutexSwitchRead)->Threads(1)->Threads(8)->UseRealTime();

// The same with a bare priority-inheritance mutex, the protocol the framework's mutexes use:
// under contention every lock goes through the kernel.
pthread_mutex_t* rawPiLock() {
  static pthread_mutex_t* lock = [] {
    auto* made = new pthread_mutex_t;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(made, &attr);
    pthread_mutexattr_destroy(&attr);
    return made;
  }();
  return lock;
}

void BM_RawPiMutexSwitchRead(benchmark::State& state) {
  pthread_mutex_t* lock = rawPiLock();
  uint64_t off = 0;
  uint64_t calls = 0;
  uint8_t switchNr = 0;
  for (auto _ : state) {
    pthread_mutex_lock(lock);
    uint8_t value = rawSwitchStates[switchNr];
    pthread_mutex_unlock(lock);
    benchmark::DoNotOptimize(value);
    off += value == 0 ? 1 : 0;
    calls++;
    switchNr = static_cast<uint8_t>((switchNr + 1) % pcdu::NUMBER_OF_SWITCHES);
  }
  if (off != calls) state.SkipWithError("a switch read other than off");
  state.SetItemsProcessed(static_cast<int64_t>(calls));
}
BENCHMARK(BM_RawPiMutexSwitchRead)->Threads(1)->Threads(8)->UseRealTime();

RUZA_BENCH_FIGURE("BM_GomspaceP60ConfigDecode", "us_per_decode");
RUZA_BENCH_FIGURE("BM_GomspaceP60ConfigDecode", "percent_of_period");
RUZA_BENCH_PAIR("BM_PcduGetSwitchState/threads:1/real_time", "BM_RawPiMutexSwitchRead/threads:1/real_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_PcduGetSwitchState/threads:8/real_time", "BM_RawPiMutexSwitchRead/threads:8/real_time", benchpairs::Measure::REAL);

}  // namespace
