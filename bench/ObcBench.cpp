#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/support/BenchPairs.h"
#include "bench/RawBaselines.h"
#include "bench/RunStores.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/CoreController.h"
#include "mission/obc/SdCardManager.h"
#include "mission/obc/Xadc.h"
#include "platform/BoardTools.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedXadc.h"

namespace {

// A run root of its own with the simulated board; removed at the end of the run.
struct BenchBoard {
  BenchBoard() {
    // One run directory for the whole benchmark process: another benchmark may have made it.
    const char* given = getenv("RUZA_ROOT");
    if (given != nullptr && given[0] != '\0') {
      root = given;
    } else {
      char tmpl[] = "/tmp/ruza-bench-XXXXXX";
      if (mkdtemp(tmpl) == nullptr) return;
      root = tmpl;
      made = true;
      setenv("RUZA_ROOT", root.c_str(), 1);
    }
    const char* path = getenv("PATH");
    setenv("PATH", (root + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    FixedPaths::setResolver(platform::resolvePath);
    std::string error;
    ready = platform::installBoardTools(root, root + "/bin",
                                        std::string(RUZA_BINARY_DIR) + "/ruza-boardtools", error);
    // Paths resolve below this root only if no one read the settings before.
    ready = ready && platform::settings().root == root && platform::prepareSimulatedXadc();
    if (!ready) return;
    manager = SdCardManager::singleton();
    manager->setBlocking(true);
    manager->setPrintCommandOutput(false);
    ready = manager->updateStatusFile() == RESULT_OK;
  }
  ~BenchBoard() {
    std::error_code ignored;
    if (made) std::filesystem::remove_all(root, ignored);
  }
  std::string statusFile() const { return root + SdCardManager::SD_STATE_FILE; }
  // The manager as the board's own benchmarks expect it, whatever ran before in the random
  // order: blocking, with no command of the controller's cycles still running. A repetition
  // that failed half way would end the whole run (its iterations would differ from the others').
  bool settled() {
    manager->setBlocking(true);
    for (int i = 0; i < 500; i++) {
      SdCardManager::Operation operation = SdCardManager::OP_NONE;
      if (manager->checkCurrentOp(operation) != SdCardManager::CommandProgress::PROGRESS_RUNNING) {
        return manager->updateStatusFile() == RESULT_OK;
      }
      usleep(10000);
    }
    return false;
  }

  std::string root;
  bool made = false;
  bool ready = false;
  SdCardManager* manager = nullptr;
};

BenchBoard& board() {
  static BenchBoard instance;
  return instance;
}

// Every mounted question parses the status file again.
void BM_IsSdCardMounted(benchmark::State& state) {
  BenchBoard& b = board();
  // A repetition that cannot run still runs its loop: Google Benchmark ends the whole run when
  // the repetitions of one benchmark count different iterations.
  const bool ready = b.ready && b.settled();
  bool mounted = true;
  for (auto _ : state) {
    if (!ready) continue;
    const bool now = b.manager->isSdCardMounted(sd::SLOT_0);
    mounted = mounted && now;
    benchmark::DoNotOptimize(now);
  }
  if (!ready) state.SkipWithError("no simulated board");
  else if (!mounted) state.SkipWithError("card 0 not reported mounted");
}
BENCHMARK(BM_IsSdCardMounted);

// The raw baseline: the same file checked, opened, read and closed, and card 0's state taken
// from its words ("Slot", the card's number and "on", or a "Mounted" line under it).
void BM_StatusFileRead(benchmark::State& state) {
  BenchBoard& b = board();
  // Under the same conditions: no card command of another benchmark still running.
  const bool ready = b.ready && b.settled();
  std::string path = b.statusFile();
  rawbaseline::PiTimedMutex mutex;
  char buf[512];
  bool mounted = true;
  for (auto _ : state) {
    if (!ready) continue;
    // The manager's lock, and the file opened for reading and writing as the manager opens it.
    int locked = mutex.lock(20);
    struct stat info {};
    int fd = stat(path.c_str(), &info) == 0 ? open(path.c_str(), O_RDWR) : -1;
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
    if (fd >= 0) close(fd);
    if (n <= 0) {
      if (locked == 0) mutex.unlock();
      mounted = false;
      continue;
    }
    buf[n] = '\0';
    int card = -1;
    bool cardZeroMounted = false;
    bool slotLine = false;
    for (char* word = strtok(buf, " \t\r\v\f\n"); word != nullptr;
         word = strtok(nullptr, " \t\r\v\f\n")) {
      if (strcmp(word, "Slot") == 0) {
        slotLine = true;
      } else if (slotLine) {
        card = strcmp(word, "1:") == 0 ? 1 : 0;
        slotLine = false;
      } else if (strcmp(word, "Mounted") == 0 && card == 0) {
        cardZeroMounted = true;
      }
    }
    if (locked == 0) mutex.unlock();
    mounted = mounted && cardZeroMounted && locked == 0;
    benchmark::DoNotOptimize(cardZeroMounted);
  }
  if (!ready) state.SkipWithError("no simulated board");
  else if (!mounted) state.SkipWithError("card 0 not found mounted");
}
BENCHMARK(BM_StatusFileRead);

// One blocking command of the manager: the status-file update.
void BM_BlockingStatusCommand(benchmark::State& state) {
  BenchBoard& b = board();
  const bool ready = b.ready && b.settled();
  bool ok = true;
  for (auto _ : state) {
    if (ready) ok = b.manager->updateStatusFile() == RESULT_OK && ok;
  }
  if (!ready) state.SkipWithError("no simulated board");
  else if (!ok) state.SkipWithError("command failed");
}
BENCHMARK(BM_BlockingStatusCommand)->UseRealTime();

// The raw baseline: system() of the same command text.
void BM_SystemStatusCommand(benchmark::State& state) {
  BenchBoard& b = board();
  const bool ready = b.ready && b.settled();
  std::string command = "q7hw sd info all > " + b.statusFile();
  bool ok = true;
  for (auto _ : state) {
    if (ready) ok = system(command.c_str()) == 0 && ok;
  }
  if (!ready) state.SkipWithError("no simulated board");
  else if (!ok) state.SkipWithError("command failed");
}
BENCHMARK(BM_SystemStatusCommand)->UseRealTime();

// The controller among the objects it talks to, for the length of one benchmark.
struct CoreRig {
  CoreRig() {
    controller.initialize();
    controller.setOwningTask(task);
    controller.initializeInTaskContext();
  }
  ~CoreRig() { delete task; }
  HealthTable healthTable{objects::HEALTH_TABLE};
  EventManager eventManager{objects::EVENT_MANAGER};
  StorageManagerIF& ipcStore = runIpcStore();
  PeriodicTaskIF* task =
      TaskFactory::singleton()->newPeriodicTask("CORE_CTRL", 60, 16384, 0.4, nullptr);
  CoreController controller{objects::CORE_CONTROLLER};
};

// One control cycle with card 0 mounted, beside its period of 400 ms.
void BM_CoreControlCycle(benchmark::State& state) {
  BenchBoard& b = board();
  // The cycles of the repetition before may have left a card command running.
  const bool ready = b.ready && b.settled();
  ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
  CoreRig rig;
  auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (ready) rig.controller.performOperation(0);
  }
  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - begin;
  if (!ready) return state.SkipWithError("no simulated board");
  // The cycles did the mounted card's work.
  if (!std::filesystem::exists(b.root + "/mnt/sd0/conf/version.txt")) {
    return state.SkipWithError("mounted-card work did not run");
  }
  core::HkSet view(objects::CORE_CONTROLLER);
  if (view.read() != RESULT_OK || !view.temperature.isDataValid()) {
    return state.SkipWithError("on-chip monitor not read");
  }
  view.commit();
  // Percent of the task's period one cycle takes.
  state.counters["percent_of_period"] =
      100.0 * spent.count() / static_cast<double>(state.iterations()) / 0.4;
}
BENCHMARK(BM_CoreControlCycle)->UseRealTime();

// The on-chip monitor into the housekeeping set.
void BM_ReadXadcIntoHkSet(benchmark::State& state) {
  BenchBoard& b = board();
  // Its controller's start must not meet a card command of another benchmark.
  const bool ready = b.ready && b.settled();
  ObjectManager::singleton()->setProduceObjectsFunction([](void*) {}, nullptr);
  CoreRig rig;
  for (auto _ : state) {
    if (ready) rig.controller.readXadcIntoHkSet();
  }
  if (!ready) return state.SkipWithError("no simulated board");
  core::HkSet view(objects::CORE_CONTROLLER);
  if (view.read() != RESULT_OK || !view.plVoltage.isDataValid()) {
    return state.SkipWithError("on-chip monitor not read");
  }
  view.commit();
}
BENCHMARK(BM_ReadXadcIntoHkSet);

// The raw baseline: seven bare open, read and close of the same files.
void BM_XadcSevenFileReads(benchmark::State& state) {
  BenchBoard& b = board();
  if (!b.ready) return state.SkipWithError("no simulated board");
  const char* files[] = {xadc::TEMP_RAW,   xadc::TEMP_OFFSET,   xadc::TEMP_SCALE,
                         xadc::VCCINT_RAW, xadc::VCCINT_SCALE,  xadc::VCCPINT_RAW,
                         xadc::VCCPINT_SCALE};
  std::string paths[7];
  for (int i = 0; i < 7; i++) paths[i] = b.root + files[i];
  char buf[15];
  bool ok = true;
  for (auto _ : state) {
    for (const std::string& path : paths) {
      int fd = open(path.c_str(), O_RDONLY);
      ssize_t n = fd >= 0 ? read(fd, buf, 14) : -1;
      if (fd >= 0) close(fd);
      ok = n > 0 && ok;
      benchmark::DoNotOptimize(buf);
    }
  }
  if (!ok) state.SkipWithError("monitor file unreadable");
}
BENCHMARK(BM_XadcSevenFileReads);

RUZA_BENCH_PAIR("BM_IsSdCardMounted", "BM_StatusFileRead");
RUZA_BENCH_PAIR("BM_BlockingStatusCommand/real_time", "BM_SystemStatusCommand/real_time", benchpairs::Measure::REAL);
RUZA_BENCH_PAIR("BM_ReadXadcIntoHkSet", "BM_XadcSevenFileReads");

}  // namespace
