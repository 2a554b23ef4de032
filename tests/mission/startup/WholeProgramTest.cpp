#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mqueue.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <regex>
#include <string>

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

// How long the program runs under pings: RUZA_SOAK_SECONDS (60 for the long run), else 5.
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
    {"InitMission::initTasks: SPI PST is empty", "the wheels of RW_SPI come with attitude control"},
    {"FixedSlotSequence::checkSequence: Slot list is empty!", "the same empty wheel sequence"},
    // Thermal.
    {"ThermalController: Failed to read (startracker|MGT|gyro 0|gyro 2) temperature",
     "the thermal controller reads the star tracker, the magnetorquer and the ADIS gyroscopes, "
     "which come with their subsystems; each source's line shows once"},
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

}  // namespace

// Start-up on the simulated board: the task table and polling sequences report each object
// that does not exist yet, nothing fails to initialise, the ground link answers pings for the
// whole run without a crash or sanitizer report, and no warning outside the allow-list shows.
TEST(WholeProgram, StartsOnTheSimulatedBoardAndServesTheGround) {
  RunDirectory dir;
  RuzaProcess ruza(dir.path());
  ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  std::vector<std::string> log = logMessagesWithLevel(ruza.output());

  EXPECT_EQ(countOf(log, "failed to initialize"), 0u) << ruza.output();
  EXPECT_EQ(countOf(log, "Counted"), 0u) << ruza.output();
  EXPECT_EQ(countOf(log, "Adding GPIOs failed"), 0u) << ruza.output();
  EXPECT_EQ(countOf(log, "initSpiCsDecoder"), 0u) << ruza.output();
  EXPECT_EQ(countOf(log, "Simulated board"), 0u) << ruza.output();

  // The queues opened stay within the queue memory the test declares, so a new queue shows up
  // here as a figure and never as a flaky open failure of a parallel run.
  QueueMemory queues = queueMemoryOf(ruza.pid());
  EXPECT_GT(queues.queues, 0u);
  EXPECT_LE(queues.chargedBytes, static_cast<size_t>(RUZA_QUEUE_KIB) * 1024)
      << queues.queues << " queues, " << queues.payloadBytes << " bytes of messages";
  std::cout << "queue memory: " << queues.queues << " queues, " << queues.payloadBytes
            << " bytes of messages, " << queues.chargedBytes << " bytes charged, budget "
            << RUZA_QUEUE_KIB << " KiB" << std::endl;

  // Each task component that does not exist yet: the add's own line, then its label line.
  size_t labelLines = 0;
  for (size_t i = 0; i < log.size(); i++) {
    if (log[i].find("InitMission::printAddError: Adding object ") == std::string::npos) continue;
    labelLines++;
    EXPECT_TRUE(std::regex_match(log[i], std::regex("ERROR: InitMission::printAddError: Adding "
                                                    "object .+ with object ID 0x[0-9a-f]{8} "
                                                    "failed!")))
        << log[i];
    ASSERT_GT(i, 0u);
    EXPECT_EQ(log[i - 1],
              "ERROR: PeriodicTask::addComponent: Invalid object. Make sure it implements "
              "ExecutableObjectIF!");
  }
  // Objects of later subsystems are still missing; the thermal task reports no labels.
  EXPECT_GT(labelLines, 0u);
  EXPECT_EQ(countOf(log, "Adding object RTD"), 0u);
  EXPECT_EQ(countOf(log, "Adding object TCS_BOARD_ASS"), 0u);
  EXPECT_EQ(countOf(log, "Adding object THERMAL_CONTROLLER"), 0u);
  // Each polling sequence gives one verdict at most; the GomSpace task runs in any case.
  EXPECT_LE(countOf(log, "InitMission::initTasks: SPI PST is empty"), 2u);
  for (const char* verdict : {"I2C PST is empty", "Creating UART PST failed!",
                              "Creating GPIO PST failed!", "GomSpace PST initialization failed!"}) {
    EXPECT_LE(countOf(log, std::string("InitMission::initTasks: ") + verdict), 1u) << verdict;
  }

  GroundLink ground;
  ASSERT_TRUE(ground.connect()) << ruza.output();
  uint16_t sent = 0;
  auto end = std::chrono::steady_clock::now() + soakTime();
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_TRUE(ground.client.sendAll(encodeTc(17, 1, {}, ++sent))) << ruza.output();
    ASSERT_TRUE(ground.until([&] { return ground.count(17, 2) == sent; })) << ruza.output();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(sent, 0u);
  // No warning outside the allow-list, over the whole run.
  EXPECT_EQ(unexpectedWarnings(logLines(ruza.output())), std::vector<std::string>{})
      << ruza.output();
  // Still running, nothing printed by a sanitizer.
  EXPECT_EQ(ruza.waitForExit(100ms), -1) << ruza.output();
  EXPECT_EQ(ruza.output().find("Sanitizer"), std::string::npos) << ruza.output();
  EXPECT_EQ(ruza.output().find("runtime error"), std::string::npos) << ruza.output();
}
