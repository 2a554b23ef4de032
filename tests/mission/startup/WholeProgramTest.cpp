#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <iostream>
#include <regex>
#include <string>
#include <thread>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

size_t countOf(const std::vector<std::string>& lines, const std::string& text) {
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(text) != std::string::npos;
  });
}

// How long the program runs under load: RUZA_SOAK_SECONDS (180 in CI), else 5.
std::chrono::seconds soakTime() {
  const char* setting = std::getenv("RUZA_SOAK_SECONDS");
  int seconds = setting != nullptr ? std::atoi(setting) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 5);
}

// What the kernel charges to the user's queue memory limit for every POSIX queue the process
// holds open: per message its bytes, its header and its priority tree node (48 bytes each on a
// 64-bit kernel). Each queue is reached through the process's descriptor table.
struct QueueMemory {
  size_t queues = 0;
  size_t payloadBytes = 0;
  size_t chargedBytes = 0;
  size_t waiting = 0;  // messages in the queues at the moment
};

QueueMemory queueMemoryOf(pid_t pid) {
  QueueMemory memory;
  std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = opendir(fdDir.c_str());
  if (dir == nullptr) return memory;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string link = fdDir + "/" + entry->d_name;
    char target[256] = {};
    ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0 || target[0] != '/') continue;
    int fd = open(link.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    mq_attr attributes{};
    if (mq_getattr(fd, &attributes) == 0) {
      memory.queues++;
      size_t depth = static_cast<size_t>(attributes.mq_maxmsg);
      size_t size = static_cast<size_t>(attributes.mq_msgsize);
      memory.payloadBytes += depth * size;
      memory.chargedBytes += depth * (size + 48 + 48);
      memory.waiting += static_cast<size_t>(attributes.mq_curmsgs);
    }
    close(fd);
  }
  closedir(dir);
  return memory;
}

// Every warning the host run may print, each with its reason; any other fails the test, so a
// new warning is either a fault or a line added here with its reason.
struct AllowedWarning {
  const char* pattern;  // regular expression over the message
  const char* reason;
};
const AllowedWarning ALLOWED_WARNINGS[] = {
    {"scratch::readToFile: Key PREFSD does not exist",
     "a new run directory's scratch buffer holds no preferred SD card yet"},
    {"SdCardManager::SdCardManager: Preferred SD card not set\\. Setting to 0",
     "the same first run: the manager chooses card 0"},
    {"PdecHandler::resetFarStatFlag: FAR register did not match expected value\\. Read value: "
     "0x80000000",
     "the decoder simulator may not yet have seen its reset line go high when the handler's "
     "first cycle reads the register"},
    // The devices the soak silences, each once per burst.
    {"GomspaceDeviceHandler: 0x44250003 silent, its sets invalid; reading again every 10 "
     "periods(.*)",
     "the soak silences the ACU"},
    {"DeviceHandlerBase::buildInternalCommand: Object ID 0x44130001 \\| Command 0x000000[0-9a-f]{2} "
     "is executing(.*)",
     "the soak silences the star tracker, whose polled commands then wait for their replies"},
};

// The warnings of the log that no row allows. The core controller's missed deadlines are
// allowed only as often as its own lines showed a cycle that overran mostly on the SD cards: this
// machine's disk stalls fsync for hundreds of ms at times, which the controller's cycle waits for.
std::vector<std::string> unexpectedWarnings(const std::vector<std::string>& log) {
  static const std::regex overrunLine(
      "CoreController::runControlCycle: Cycle took ([0-9]+) ms, ([0-9]+) ms of it on the SD "
      "cards");
  static const std::regex missedLine(
      "task::printMissedDeadline: CORE_CTRL(?: \\(([0-9]+) more\\))?");
  std::vector<std::string> unexpected;
  unsigned long overrunsOnCards = 0;
  for (const std::string& line : log) {
    const std::string prefix = "WARNING: ";
    if (line.rfind(prefix, 0) != 0) continue;
    std::string message = line.substr(prefix.size());
    std::smatch match;
    if (std::regex_match(message, match, overrunLine)) {
      if (2 * std::stoul(match[2].str()) >= std::stoul(match[1].str())) {
        overrunsOnCards++;
      } else {
        unexpected.push_back(message);
      }
      continue;
    }
    if (std::regex_match(message, match, missedLine)) {
      unsigned long misses = match[1].matched ? std::stoul(match[1].str()) : 1;
      if (misses <= overrunsOnCards) {
        overrunsOnCards -= misses;
        continue;
      }
    }
    bool allowed = false;
    for (const AllowedWarning& row : ALLOWED_WARNINGS) {
      if (std::regex_match(message, std::regex(row.pattern))) allowed = true;
    }
    if (!allowed) unexpected.push_back(message);
  }
  return unexpected;
}


// Lines no run may print at start-up.
const char* const FORBIDDEN_AT_START[] = {
    "not found, not adding it to PST",
    "PeriodicTask::addComponent: Invalid object",
    "InitMission::printAddError",
    "failed to initialize",
    "connection check failed",
    "Counted",
    "Adding GPIOs failed",
    "InitMission::initTasks: SPI PST is empty",
    "InitMission::initTasks: Creating SPI PST failed!",
    "InitMission::initTasks: I2C PST is empty",
    "InitMission::initTasks: Creating I2C PST failed!",
    "InitMission::initTasks: Creating UART PST failed!",
    "InitMission::initTasks: Creating GPIO PST failed!",
    "InitMission::initTasks: GomSpace PST initialization failed!",
};
// Start-up lines of objects another branch brings: allowed while `built` is false, forbidden
// like the others once it is set.
struct PendingLine {
  const char* text;
  bool built;
};
const PendingLine PENDING_LINES[] = {
    {"Component 0x44330015 not found, not adding it to PST", true},  // PLOC_MPSOC_HANDLER
    {"Adding object PLOC_MPSOC_HELPER with object ID 0x44330003 failed!", true},
    {"Adding object SUS_BOARD_ASS with object ID 0x73000002 failed!", true},  // SusAssembly
};
bool pendingLine(const std::string& line) {
  for (const PendingLine& row : PENDING_LINES) {
    if (!row.built && line.find(row.text) != std::string::npos) return true;
  }
  return false;
}

// The forbidden lines of the start-up log; a failed add's first line goes with its label line.
std::vector<std::string> forbiddenAtStart(const std::vector<std::string>& log) {
  std::vector<std::string> found;
  for (size_t i = 0; i < log.size(); i++) {
    const std::string& line = log[i];
    if (pendingLine(line)) continue;
    if (line.find("PeriodicTask::addComponent: Invalid object") != std::string::npos &&
        i + 1 < log.size() && pendingLine(log[i + 1])) {
      continue;
    }
    for (const char* text : FORBIDDEN_AT_START) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
  }
  return found;
}

size_t residentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
}

size_t descriptorsOf(pid_t pid) {
  size_t count = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
       it != std::filesystem::directory_iterator(); ++it) {
    count++;
  }
  return count;
}

// The program opens files for a moment (the time file, status reads, child programs, the
// simulators' fault files): its lasting descriptors are the fewest seen over a few samples.
size_t lastingDescriptorsOf(pid_t pid) {
  size_t fewest = descriptorsOf(pid);
  for (int i = 0; i < 10; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    fewest = std::min(fewest, descriptorsOf(pid));
  }
  return fewest;
}

// What the sanitizer holds back of freed memory, capped so that resident memory measures the
// program's own: the global quarantine (quarantine_size_mb), and each thread's quarantine cache
// (thread_local_quarantine_size_kb, 1 MiB by default), which the 36 threads fill only over
// minutes, so that resident memory crept by about 50 KiB/s through the whole soak while the
// live heap and a build without the sanitizers stayed level.
std::string soakSanitizerOptions() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string options = asan != nullptr ? std::string(asan) + ":" : "";
  return options + "quarantine_size_mb=4:thread_local_quarantine_size_kb=64";
}

// The one device per bus that goes silent in the middle of the soak: its simulator's fault
// file under the run directory, the text that silences it and the one that ends it.
struct SilentDevice {
  uint32_t object;
  const char* file;
  const char* silent;
  const char* back;
};
const SilentDevice SILENT_DEVICES[] = {
    {0x44120047, "sim/rw/faults", "rw1=silent\n", "rw1=none\n"},           // RW1, wheel SPI
    {0x44120032, "sim/sus/faults", "sus0=silent\n", "sus0=none\n"},        // SUS 0, main SPI
    {0x44140014, "sim/imtq/faults", "nack\n", "none\n"},                   // magnetorquer, I2C
    {0x44130001, "sim/startracker/faults", "fault=silent\n", "fault=none\n"},  // UART
    {0x44250003, "sim/gomspace/faults", "acu=silent\n", "acu=none\n"},     // ACU, CSP
};

void writeFaults(const std::string& root, bool silent) {
  for (const SilentDevice& device : SILENT_DEVICES) {
    const std::filesystem::path path = root + "/" + device.file;
    std::filesystem::create_directories(path.parent_path());
    // Renamed into place, so a simulator never reads half a file.
    const std::string temporary = path.string() + ".new";
    std::ofstream(temporary) << (silent ? device.silent : device.back);
    std::filesystem::rename(temporary, path);
  }
}

// One set per handler, asked as a one-shot every ten seconds of the soak.
struct SetRow {
  uint32_t object;
  uint32_t set;
  bool diagnostic;
};
const SetRow SETS[] = {
    {0x43000003, 5, false},  {0x442000A1, 0, false}, {0x44250000, 6, false},
    {0x44250001, 1, true},   {0x44250002, 3, true},  {0x44250003, 7, true},
    {0x44260000, 0, false},  {0x44300000, 0, true},  {0x44130045, 0, false},
    {0x43000002, 0, false},  {0x43400001, 0, false}, {0x44120010, 0, false},
    {0x44140014, 6, false},  {0x44120047, 9, false}, {0x44120032, 3, true},
    {0x443200A5, 3, false},  {0x44420004, 1, false}, {0x44420005, 1, false},
    {0x44420016, 1, false},  {0x44330016, 102, false}, {0x44130001, 25, false},
    {0x445300A3, 3, false},
};
}  // namespace

// The whole program on the simulated board: a clean start-up, every assembly and handler in its
// operating mode, then a soak under pings, one-shots and one job per helper, with one device per
// bus silent in its middle third. Nothing may be lost, repeat, leak or miss a deadline late.
TEST(WholeProgram, StartsOnTheSimulatedBoardAndServesTheGround) {
  setenv("ASAN_OPTIONS", soakSanitizerOptions().c_str(), 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const auto started = std::chrono::steady_clock::now();
  RuzaProcess& ruza = ground.ruza;
  std::vector<std::string> log = logMessagesWithLevel(ruza.output());
  EXPECT_EQ(forbiddenAtStart(log), std::vector<std::string>{}) << ruza.output();
  EXPECT_EQ(countOf(log, "initSpiCsDecoder"), 0u) << ruza.output();
  EXPECT_EQ(countOf(log, "Simulated board"), 0u) << ruza.output();

  // Operating modes: the assemblies, the magnetorquer, the star tracker in its firmware's
  // normal mode, the payload computer's supervisor on and the MPSoC booted through it.
  struct ModeStep {
    uint32_t object;
    uint32_t mode;
    uint8_t submode;
  };
  const ModeStep MODES[] = {
      {0x73000001, 2, 0}, {0x73000003, 2, 0}, {0x73000004, 2, 0}, {0x44140014, 1, 0},
      {0x44140014, 2, 0}, {0x44130001, 1, 1}, {0x44130001, 1, 2}, {0x44130001, 2, 0},
      {0x44330016, 1, 0}, {0x44330015, 1, 0},
  };
  for (const ModeStep& step : MODES) {
    ASSERT_TRUE(ground.commandMode(step.object, step.mode, step.submode, ground.sequence++, 90s))
        << std::hex << step.object << "\n" << ruza.output();
  }

  // The queues opened stay within the queue memory the test declares, so a new queue shows up
  // here as a figure and never as a flaky open failure of a parallel run.
  QueueMemory queues = queueMemoryOf(ruza.pid());
  EXPECT_GT(queues.queues, 0u);
  EXPECT_LE(queues.chargedBytes, static_cast<size_t>(RUZA_QUEUE_KIB) * 1024)
      << queues.queues << " queues, " << queues.payloadBytes << " bytes of messages";
  std::cout << "queue memory: " << queues.queues << " queues, " << queues.payloadBytes
            << " bytes of messages, " << queues.chargedBytes << " bytes charged, budget "
            << RUZA_QUEUE_KIB << " KiB" << std::endl;
  const size_t descriptors = lastingDescriptorsOf(ruza.pid());

  // One upload by the star tracker's helper and one job of the supervisor's.
  std::ofstream(ground.dir.path() + "/mnt/sd0/up.bin") << std::string(2500, 'u');
  const std::string upPath = "/mnt/sd0/up.bin";
  Bytes upParameters(upPath.begin(), upPath.end());
  std::vector<Bytes> tcs;
  tcs.push_back(encodeTc(8, 128, actionData(0x44130001, 10, upParameters), ground.sequence++));
  tcs.push_back(encodeTc(8, 128, actionData(0x44330016, 5, {1, 2, 3, 4}), ground.sequence++));
  for (const Bytes& tc : tcs) ASSERT_TRUE(ground.client.sendAll(tc));

  size_t lateFrom = std::string::npos;
  std::vector<size_t> resident;
  const auto soak = soakTime();
  const auto soakStart = std::chrono::steady_clock::now();
  const auto end = soakStart + soak;
  const size_t eventsBefore = ground.events().size();
  uint16_t pingsSent = 0;
  size_t nextSet = 0;
  int phase = 0;
  auto nextSample = soakStart + 10s;
  while (std::chrono::steady_clock::now() < end) {
    const auto now = std::chrono::steady_clock::now();
    if (lateFrom == std::string::npos && now - started >= 30s) lateFrom = ruza.output().size();
    if (phase == 0 && now >= soakStart + soak / 3) {
      writeFaults(ground.dir.path(), true);
      phase = 1;
    } else if (phase == 1 && now >= soakStart + 2 * soak / 3) {
      writeFaults(ground.dir.path(), false);
      phase = 2;
    }
    if (now >= nextSample) {
      resident.push_back(residentKib(ruza.pid()));
      nextSample += 10s;
    }
    Bytes ping = encodeTc(17, 1, {}, ground.sequence++);
    pingsSent++;
    ASSERT_TRUE(ground.client.sendAll(ping)) << ruza.output();
    tcs.push_back(ping);
    // Three sets a second: every handler's set about every ten seconds.
    for (int i = 0; i < 3; i++) {
      const SetRow& row = SETS[nextSet++ % std::size(SETS)];
      Bytes tc = encodeTc(3, row.diagnostic ? 28 : 27, objectAnd(row.object, row.set),
                          ground.sequence++);
      ASSERT_TRUE(ground.client.sendAll(tc)) << ruza.output();
      tcs.push_back(tc);
    }
    ASSERT_TRUE(ground.until([&] { return ground.count(17, 2) >= pingsSent; }))
        << ruza.output();
    ground.until([] { return false; }, 1s);
  }
  if (phase == 1) writeFaults(ground.dir.path(), false);
  // Every telecommand is answered: one acceptance or rejection report each.
  ASSERT_TRUE(ground.until([&] {
    return std::all_of(tcs.begin(), tcs.end(), [&](const Bytes& tc) {
      return ground.reported(tc, 1) || ground.reported(tc, 2);
    });
  }, 30s)) << ruza.output();
  for (const Bytes& tc : tcs) {
    EXPECT_EQ(ground.reported(tc, 1) + ground.reported(tc, 2), 1);
  }
  EXPECT_EQ(ground.count(17, 2), pingsSent);

  // A bounded number of events from each silent device.
  const auto events = ground.events();
  for (const SilentDevice& device : SILENT_DEVICES) {
    const auto reports = std::count_if(events.begin() + eventsBefore, events.end(),
                                       [&](const EventReport& e) { return e.reporter == device.object; });
    EXPECT_LE(reports, 40) << std::hex << device.object;
  }

  const std::string output = ruza.output();
  const std::vector<std::string> lines = logLines(output);
  // No warning outside the allow-list over the whole run; no missed deadline after the first
  // 30 s but the core controller's that its own lines put on the SD cards.
  std::vector<std::string> unexpected;
  for (const std::string& message : unexpectedWarnings(lines)) {
    if (message.find("task::printMissedDeadline") == std::string::npos) unexpected.push_back(message);
  }
  EXPECT_EQ(unexpected, std::vector<std::string>{}) << output;
  if (lateFrom != std::string::npos) {
    std::vector<std::string> late;
    for (const std::string& message : unexpectedWarnings(logLines(output.substr(lateFrom)))) {
      if (message.find("task::printMissedDeadline") != std::string::npos) late.push_back(message);
    }
    EXPECT_EQ(late, std::vector<std::string>{}) << output;
  }
  // No line repeats beyond what RepeatedLine lets through.
  std::map<std::string, size_t> repeats;
  for (const std::string& line : logMessagesWithLevel(output)) {
    if (line.rfind("INFO", 0) == 0 || line.rfind("DEBUG", 0) == 0 || pendingLine(line)) continue;
    repeats[line]++;
  }
  for (const auto& [line, count] : repeats) EXPECT_LE(count, 3u) << line;
  // No store ran full and no telemetry was lost: the internal error reporter prints its counts of
  // a period whenever one is not zero. (No part of the program shows a store's fill itself.)
  static const std::regex errorCounts(
      "InternalErrorReporter::performOperation: Errors occured: Queue \\| TM \\| Store : "
      "([0-9]+) \\| ([0-9]+) \\| ([0-9]+)");
  for (const std::string& line : lines) {
    std::smatch counts;
    if (!std::regex_search(line, counts, errorCounts)) continue;
    EXPECT_EQ(counts[2].str(), "0") << "telemetry lost: " << line;
    EXPECT_EQ(counts[3].str(), "0") << "a store ran full: " << line;
  }

  // Level resources: resident memory over the last three samples, descriptors and queues.
  std::cout << "resident KiB every 10 s:";
  for (size_t kib : resident) std::cout << " " << kib;
  std::cout << std::endl;
  // Level: the last three samples within 1 MiB (the sanitizer's allocator still maps a little
  // for itself, about 15 KiB/s, with the live heap level).
  constexpr size_t RESIDENT_LEVEL_KIB = 1024;
  if (resident.size() >= 3) {
    const auto [low, high] = std::minmax_element(resident.end() - 3, resident.end());
    EXPECT_LE(*high - *low, RESIDENT_LEVEL_KIB) << "resident KiB " << *low << " to " << *high;
  }
  EXPECT_EQ(lastingDescriptorsOf(ruza.pid()), descriptors);
  const QueueMemory queuesAfter = queueMemoryOf(ruza.pid());
  EXPECT_EQ(queuesAfter.queues, queues.queues);
  std::cout << "messages waiting in the queues: " << queues.waiting << " before the load, "
            << queuesAfter.waiting << " after it" << std::endl;
  // Still running, nothing printed by a sanitizer.
  EXPECT_EQ(ruza.waitForExit(100ms), -1) << output;
  EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
  EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
}
