#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/support/BenchPairs.h"
#include "bench/csp/GomspaceRig.h"
#include "mission/power/GomspaceParamTables.h"
#include "mission/power/GomspaceRemoteParam.h"
#include "mission/power/pduDefinitions.h"
#include "mission/startup/objectIds.h"

// The program's GomSpace power objects against the simulators, each beside the bare remote
// parameter calls doing the same exchanges on the same stack.
namespace {

using gsbench::PowerRig;
using sim::gomspace::GomspaceSimulators;

// The handlers' time-out of one table operation (their cookies').
constexpr uint32_t TIMEOUT_MS = 500;
constexpr double PERIOD_NS = 1e9;

double seconds(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

PowerRig* rigOrSkip(benchmark::State& state) {
  PowerRig* rig = gsbench::powerRig();
  if (rig == nullptr) state.SkipWithError("power objects not built");
  return rig;
}

// The rig as the next benchmark expects it: every device answering, no bus timing, and at the
// start of a period.
void restore(PowerRig& rig) {
  rig.silence(0);
  rig.setBusTiming(false);
  while (rig.task().currentSlot() != 0) rig.task().step();
  rig.runPeriod();
}

// One cycle of PDU1's handler in normal mode, steps 0-4 on this thread: the housekeeping table
// request, its exchange through the CSP interface with the simulated PDU, the parse into the
// core and auxiliary sets and the snapshot to the PCDU. Argument: 1 Mbit/s bus timing.
void BM_GomspaceHandlerCycle(benchmark::State& state) {
  PowerRig* rig = rigOrSkip(state);
  if (rig == nullptr) return;
  rig->setBusTiming(state.range(0) != 0);
  DeviceHandlerBase& pdu1 = rig->handler(objects::PDU1_HANDLER);
  const uint32_t before = rig->simulators().pdu1().requests();
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (uint8_t step = 0; step <= 4; step++) pdu1.performOperation(step);
    state.SetIterationTime(seconds(begin));
    // The PCDU takes the snapshot outside the count, as its own slot would.
    rig->pcdu().performOperation(0);
    rig->drainEvents();
  }
  const uint32_t exchanges = rig->simulators().pdu1().requests() - before;
  LocalPoolDataSetBase* core =
      pdu1.getDataSetHandle(Sid(objects::PDU1_HANDLER, PDU1::CORE_HK_SET_ID));
  restore(*rig);
  if (exchanges != state.iterations() || core == nullptr || !core->isDataValid() ||
      !rig->allNormal()) {
    state.SkipWithError("housekeeping lost");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GomspaceHandlerCycle)->ArgName("mbit")->Arg(0)->Arg(1)->UseManualTime();

// The raw baseline: the bare client call reading the same table from the same device.
void BM_RparamGetPduHkBare(benchmark::State& state) {
  PowerRig* rig = rigOrSkip(state);
  if (rig == nullptr) return;
  rig->setBusTiming(state.range(0) != 0);
  std::vector<uint8_t> memory(gsparams::PDU_HK_SIZE);
  ParamTableInstance table;
  table.memory = memory.data();
  const uint32_t before = rig->simulators().pdu1().requests();
  bool read = true;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    read = rparamGetPduHk(&table, GomspaceSimulators::PDU1, TIMEOUT_MS);
    state.SetIterationTime(seconds(begin));
    if (!read) break;
    benchmark::DoNotOptimize(memory.data());
  }
  const uint32_t exchanges = rig->simulators().pdu1().requests() - before;
  restore(*rig);
  if (!read || exchanges != state.iterations()) state.SkipWithError("table read failed");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RparamGetPduHkBare)->ArgName("mbit")->Arg(0)->Arg(1)->UseManualTime();

// From sendSwitchCommand to getSwitchState showing the new state: the PCDU, both PDU handlers,
// the dock and the ACU in the GS_PST_TASK sequence, the PDU simulator switching its channel. The
// command comes before each slot of the period in turn, on and off; the time is the task's own
// (slot run times and the waits between slots) up to the end of the PCDU slot that shows it.
void BM_PcduSwitchCommandToStateSeen(benchmark::State& state) {
  PowerRig* rig = rigOrSkip(state);
  if (rig == nullptr) return;
  gsbench::SteppedTimeslotTask& task = rig->task();
  PCDUHandler& pcdu = rig->pcdu();
  constexpr uint8_t SWITCH = pcdu::PDU1_CH3_MGT;
  size_t position = 0;
  double periodsSum = 0;
  double periodsMin = 1e9;
  double periodsMax = 0;
  const char* failure = nullptr;
  for (auto _ : state) {
    while (task.currentSlot() != position) task.step();
    const ReturnCode wanted = pcdu.getSwitchState(SWITCH) == PowerSwitchIF::SWITCH_STATE_ON
                                  ? PowerSwitchIF::SWITCH_STATE_OFF
                                  : PowerSwitchIF::SWITCH_STATE_ON;
    const uint64_t commanded = task.clockNs();
    if (pcdu.sendSwitchCommand(SWITCH, wanted) != RESULT_OK) {
      failure = "switch command refused";
      break;
    }
    // Bounded: five periods are more than twice what the path needs.
    const uint64_t giveUp = commanded + static_cast<uint64_t>(5 * PERIOD_NS);
    while (pcdu.getSwitchState(SWITCH) != wanted && task.clockNs() < giveUp) {
      task.step();
      if (task.currentSlot() == 0) rig->drainEvents();
    }
    if (pcdu.getSwitchState(SWITCH) != wanted) {
      failure = "state never seen";
      break;
    }
    const double latencyNs = static_cast<double>(task.lastSlotEndNs() - commanded);
    state.SetIterationTime(latencyNs / 1e9);
    const double periods = latencyNs / PERIOD_NS;
    periodsSum += periods;
    periodsMin = std::min(periodsMin, periods);
    periodsMax = std::max(periodsMax, periods);
    position = (position + 1) % task.slotCount();
  }
  const bool deviceAgrees =
      rig->simulators().pdu1().outputOn(3) ==
      (pcdu.getSwitchState(SWITCH) == PowerSwitchIF::SWITCH_STATE_ON);
  restore(*rig);
  if (failure == nullptr && !deviceAgrees) failure = "device and PCDU differ";
  if (failure != nullptr) {
    state.SkipWithError(failure);
    return;
  }
  state.counters["periods"] = periodsSum / static_cast<double>(state.iterations());
  state.counters["periods_min"] = periodsMin;
  state.counters["periods_max"] = periodsMax;
}
// Twice round the 21 slots: each position once switching on, once off. Its figure is the number
// of GS_PST_TASK periods from command to state seen.
BENCHMARK(BM_PcduSwitchCommandToStateSeen)->Iterations(42)->UseManualTime();

// The raw baseline of the same path: the bare set of the channel's enable, then the bare
// housekeeping read that shows it.
void BM_RawSwitchSetThenHkRead(benchmark::State& state) {
  PowerRig* rig = rigOrSkip(state);
  if (rig == nullptr) return;
  const uint16_t enable = sim::gomspace::pduLayout().configOutEnable + 3;
  const uint16_t shown = sim::gomspace::pduLayout().hkOutEnable + 3;
  std::vector<uint8_t> memory(gsparams::PDU_HK_SIZE);
  ParamTableInstance table;
  table.memory = memory.data();
  const bool wasOn = rig->simulators().pdu1().outputOn(3);
  auto set = [&](bool on) {
    const uint8_t payload[] = {static_cast<uint8_t>(enable >> 8), static_cast<uint8_t>(enable),
                               static_cast<uint8_t>(on ? 1 : 0)};
    return rparamTableCommand(GomspaceSimulators::PDU1, TIMEOUT_MS, rparam::ACTION_SET,
                              rparam::TABLE_CONFIG, payload, sizeof(payload), 1) == rparam::OK;
  };
  bool on = wasOn;
  bool seen = true;
  for (auto _ : state) {
    on = !on;
    const auto begin = std::chrono::steady_clock::now();
    seen = set(on) && rparamGetPduHk(&table, GomspaceSimulators::PDU1, TIMEOUT_MS) &&
           memory[shown] == (on ? 1 : 0);
    state.SetIterationTime(seconds(begin));
    if (!seen) break;
  }
  const bool put = set(wasOn);
  restore(*rig);
  if (!seen || !put) state.SkipWithError("switch not seen");
  // In periods of GS_PST_TASK, like the path through the objects.
  state.counters["periods"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * PERIOD_NS / 1e9,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawSwitchSetThenHkRead)->UseManualTime();

// One GS_PST_TASK period with the five objects: the PCDU's slot, then steps 0-4 of dock, PDU1,
// PDU2 and ACU, the four table exchanges in step 1. The time is the slots' run time; the
// counters give the deadlines the task misses and the time from one period's start to the
// next's. Arguments: 1 Mbit/s bus timing; silent devices (1: the ACU, 4: all).
void BM_GsPstPeriod(benchmark::State& state) {
  PowerRig* rig = rigOrSkip(state);
  if (rig == nullptr) return;
  const auto silent = static_cast<size_t>(state.range(1));
  rig->setBusTiming(state.range(0) != 0);
  rig->silence(silent);
  GomspaceSimulators& sims = rig->simulators();
  // The reverse of the order they fall silent in: the first 4 - silent answer.
  sim::gomspace::GomspaceDeviceSim* answering[] = {&sims.dock(), &sims.pdu1(), &sims.pdu2(),
                                                   &sims.acu()};
  uint32_t before[4];
  for (size_t i = 0; i < 4; i++) before[i] = answering[i]->requests();
  double missed = 0;
  double span = 0;
  double used = 0;
  for (auto _ : state) {
    const gsbench::PeriodCost cost = rig->runPeriod();
    state.SetIterationTime(static_cast<double>(cost.usedNs) / 1e9);
    missed += static_cast<double>(cost.missedDeadlines);
    span += static_cast<double>(cost.spanNs);
    used += static_cast<double>(cost.usedNs);
  }
  // Every device that answers got its one exchange a period.
  bool exchanged = true;
  for (size_t i = 0; i < 4 - silent; i++) {
    exchanged = exchanged && answering[i]->requests() - before[i] == state.iterations();
  }
  restore(*rig);
  if (!exchanged || !rig->allNormal()) {
    state.SkipWithError("exchanges lost");
    return;
  }
  const auto periods = static_cast<double>(state.iterations());
  state.counters["missed_deadlines"] = missed / periods;
  state.counters["period_ms"] = span / periods / 1e6;
  state.counters["percent_of_period"] = 100.0 * used / periods / PERIOD_NS;
}
BENCHMARK(BM_GsPstPeriod)
    ->ArgNames({"mbit", "silent"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime();
// Each silent device holds the task for its whole time-out: a few periods tell it.
BENCHMARK(BM_GsPstPeriod)
    ->ArgNames({"mbit", "silent"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Iterations(2)
    ->UseManualTime();

// The raw baseline: the four bare housekeeping reads of one period, in the sequence's order,
// with the handlers' time-out.
void BM_GsBareHkReads(benchmark::State& state) {
  PowerRig* rig = rigOrSkip(state);
  if (rig == nullptr) return;
  const auto silent = static_cast<size_t>(state.range(1));
  rig->setBusTiming(state.range(0) != 0);
  rig->silence(silent);
  std::vector<uint8_t> dock(gsparams::P60_HK_SIZE);
  std::vector<uint8_t> pdu1(gsparams::PDU_HK_SIZE);
  std::vector<uint8_t> pdu2(gsparams::PDU_HK_SIZE);
  std::vector<uint8_t> acu(gsparams::ACU_HK_SIZE);
  ParamTableInstance tables[4];
  tables[0].memory = dock.data();
  tables[1].memory = pdu1.data();
  tables[2].memory = pdu2.data();
  tables[3].memory = acu.data();
  int64_t failed = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    failed += rparamGetP60DockHk(&tables[0], GomspaceSimulators::P60, TIMEOUT_MS) ? 0 : 1;
    failed += rparamGetPduHk(&tables[1], GomspaceSimulators::PDU1, TIMEOUT_MS) ? 0 : 1;
    failed += rparamGetPduHk(&tables[2], GomspaceSimulators::PDU2, TIMEOUT_MS) ? 0 : 1;
    failed += rparamGetAcuHk(&tables[3], GomspaceSimulators::ACU, TIMEOUT_MS) ? 0 : 1;
    state.SetIterationTime(seconds(begin));
    benchmark::DoNotOptimize(acu.data());
  }
  restore(*rig);
  // Exactly the silent devices' reads fail.
  if (failed != static_cast<int64_t>(silent) * state.iterations()) {
    state.SkipWithError("a read of an answering device failed");
  }
}
BENCHMARK(BM_GsBareHkReads)
    ->ArgNames({"mbit", "silent"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime();
BENCHMARK(BM_GsBareHkReads)
    ->ArgNames({"mbit", "silent"})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Iterations(2)
    ->UseManualTime();

RUZA_BENCH_FIGURE("BM_PcduSwitchCommandToStateSeen/iterations:42/manual_time", "periods");
RUZA_BENCH_FIGURE("BM_PcduSwitchCommandToStateSeen/iterations:42/manual_time", "periods_max");
RUZA_BENCH_FIGURE("BM_RawSwitchSetThenHkRead/manual_time", "periods");
RUZA_BENCH_PAIR("BM_GomspaceHandlerCycle/mbit:0/manual_time", "BM_RparamGetPduHkBare/mbit:0/manual_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_GomspaceHandlerCycle/mbit:1/manual_time", "BM_RparamGetPduHkBare/mbit:1/manual_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_GsPstPeriod/mbit:0/silent:0/manual_time", "BM_GsBareHkReads/mbit:0/silent:0/manual_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_GsPstPeriod/mbit:1/silent:0/manual_time", "BM_GsBareHkReads/mbit:1/silent:0/manual_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_GsPstPeriod/mbit:1/silent:1/iterations:2/manual_time", "BM_GsBareHkReads/mbit:1/silent:1/iterations:2/manual_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_GsPstPeriod/mbit:1/silent:4/iterations:2/manual_time", "BM_GsBareHkReads/mbit:1/silent:4/iterations:2/manual_time", benchpairs::Measure::REAL);

}  // namespace
