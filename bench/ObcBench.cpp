#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hal/linux/FixedPaths.h"
#include "mission/obc/SdCardManager.h"
#include "platform/BoardTools.h"
#include "platform/HostSettings.h"

namespace {

// A run root of its own with the simulated board; removed at the end of the run.
struct BenchBoard {
  BenchBoard() {
    char tmpl[] = "/tmp/ruza-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    root = tmpl;
    setenv("RUZA_ROOT", root.c_str(), 1);
    const char* path = getenv("PATH");
    setenv("PATH", (root + "/bin:" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
    FixedPaths::setResolver(platform::resolvePath);
    std::string error;
    ready = platform::installBoardTools(root, root + "/bin",
                                        std::string(RUZA_BINARY_DIR) + "/ruza-boardtools", error);
    if (!ready) return;
    manager = SdCardManager::singleton();
    manager->setBlocking(true);
    manager->setPrintCommandOutput(false);
    ready = manager->updateStatusFile() == RESULT_OK;
  }
  ~BenchBoard() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  std::string statusFile() const { return root + SdCardManager::SD_STATE_FILE; }

  std::string root;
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
  if (!b.ready) return state.SkipWithError("no simulated board");
  for (auto _ : state) {
    bool mounted = b.manager->isSdCardMounted(sd::SLOT_0);
    if (!mounted) return state.SkipWithError("card 0 not reported mounted");
    benchmark::DoNotOptimize(mounted);
  }
}
BENCHMARK(BM_IsSdCardMounted);

// The raw baseline: one open, read and close of the same file.
void BM_StatusFileRead(benchmark::State& state) {
  BenchBoard& b = board();
  if (!b.ready) return state.SkipWithError("no simulated board");
  std::string path = b.statusFile();
  char buf[256];
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf)) : -1;
    if (fd >= 0) close(fd);
    if (n <= 0) return state.SkipWithError("status file unreadable");
    benchmark::DoNotOptimize(buf);
  }
}
BENCHMARK(BM_StatusFileRead);

// One blocking command of the manager: the status-file update.
void BM_BlockingStatusCommand(benchmark::State& state) {
  BenchBoard& b = board();
  if (!b.ready) return state.SkipWithError("no simulated board");
  for (auto _ : state) {
    if (b.manager->updateStatusFile() != RESULT_OK) return state.SkipWithError("command failed");
  }
}
BENCHMARK(BM_BlockingStatusCommand)->UseRealTime();

// The raw baseline: system() of the same command text.
void BM_SystemStatusCommand(benchmark::State& state) {
  BenchBoard& b = board();
  if (!b.ready) return state.SkipWithError("no simulated board");
  std::string command = "q7hw sd info all > " + b.statusFile();
  for (auto _ : state) {
    if (system(command.c_str()) != 0) return state.SkipWithError("command failed");
  }
}
BENCHMARK(BM_SystemStatusCommand)->UseRealTime();

}  // namespace
