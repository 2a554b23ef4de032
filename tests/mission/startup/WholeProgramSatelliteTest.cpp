#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t MODE_INFO = 7401;
constexpr uint16_t CHILD_CHANGED_HEALTH = 7507;
constexpr uint32_t MODE_NORMAL = 2;
constexpr uint32_t MODE_OFF = 0;
constexpr uint8_t HEALTH_FAULTY = 0;

constexpr uint32_t ACS_BOARD_ASS = 0x73000001;
constexpr uint32_t SUS_BOARD_ASS = 0x73000002;
constexpr uint32_t TCS_BOARD_ASS = 0x73000003;
constexpr uint32_t RW_ASS = 0x73000004;
constexpr uint32_t SUS_0 = 0x44120032;
constexpr uint32_t RW1 = 0x44120047;

// The task table's threads, their names cut to 15 characters, and their periods in ms; 0 for the
// helpers, which sleep on their semaphores between jobs. The file system handler's operation
// never returns: its task wakes at the handler's passes of one second, not at its 0.4 s.
struct TaskRow {
  const char* thread;
  unsigned periodMs;
};
const TaskRow TASKS[] = {
    {"CORE_CTRL", 400},        {"DIST", 200},           {"TCPIP_TMTC_BRID", 200},
    {"TMTC_POLLING", 2000},    {"CCSDS_HANDLER", 2000}, {"PDEC_HANDLER", 1000},
    {"ACS_TASK", 400},         {"SYS_TASK", 400},       {"TCS_POLLING_TAS", 500},
    {"TCS_TASK", 800},         {"FILE_SYSTEM_TAS", 1000}, {"STR_HELPER", 0},
    {"PLOC_MPSOC_HELP", 0},    {"PLOC_SUPV_HELPE", 0},  {"PUS_VERIF", 200},
    {"PUS_EVENTS", 200},       {"PUS_HIGH_PRIO", 200},  {"PUS_MED_PRIO", 800},
    {"PUS_LOW_PRIO", 1600},    {"MAIN_SPI", 500},       {"RW_SPI", 1000},
    {"UART_PST", 200},         {"GPIO_PST", 200},       {"I2C_PST", 200},
    {"GS_PST_TASK", 1000},
};
// Helpers whose object another branch brings: without a component their task is not started;
// set true once the helper is built.
const std::map<std::string, bool> HELPER_BUILT = {{"PLOC_MPSOC_HELP", true}};

struct ThreadSample {
  std::string name;
  unsigned long voluntary = 0;
};

// Every thread of the process with its voluntary context switches so far.
std::map<std::string, std::vector<ThreadSample>> threadsOf(pid_t pid) {
  std::map<std::string, std::vector<ThreadSample>> threads;
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(taskDir.c_str());
  if (dir == nullptr) return threads;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    ThreadSample sample;
    std::ifstream status(taskDir + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Name:\t", 0) == 0) sample.name = line.substr(6);
      if (line.rfind("voluntary_ctxt_switches:\t", 0) == 0) {
        sample.voluntary = std::stoul(line.substr(25));
      }
    }
    threads[sample.name].push_back(sample);
  }
  closedir(dir);
  return threads;
}

bool setHealth(GroundSession& ground, uint32_t object, uint8_t health) {
  Bytes data = objectAnd(object, 0);
  data.resize(4);
  data.push_back(health);
  Bytes tc = encodeTc(201, 1, data, ground.sequence++);
  return ground.sendAndClose(tc, 15s) && ground.reported(tc, 7);
}

size_t modeInfosFrom(const GroundSession& ground, uint32_t reporter, size_t from) {
  size_t count = 0;
  const auto events = ground.events();
  for (size_t i = from; i < events.size(); i++) {
    if (events[i].id == MODE_INFO && events[i].reporter == reporter) count++;
  }
  return count;
}

// An assembly and its children as the tree gives them; `built` false for an assembly another
// branch brings (its check switches on with it).
struct AssemblyRow {
  const char* name;
  uint32_t assembly;
  std::vector<uint32_t> children;
  bool built;
};

std::vector<uint32_t> idRange(uint32_t first, uint32_t last) {
  std::vector<uint32_t> ids;
  for (uint32_t id = first; id <= last; id++) {
    if ((id & 0xF) <= 9) ids.push_back(id);
  }
  return ids;
}

std::vector<AssemblyRow> assemblies() {
  return {
      {"ACS board",
       ACS_BOARD_ASS,
       {0x44120006, 0x44120107, 0x44120208, 0x44120309, 0x44120010, 0x44120111, 0x44120212,
        0x44120313},
       true},
      {"sun sensors", SUS_BOARD_ASS, idRange(SUS_0, 0x44120043), true},
      {"TCS board", TCS_BOARD_ASS, idRange(0x44420016, 0x44420031), true},
      {"wheels", RW_ASS, {RW1, 0x44120148, 0x44120249, 0x44120350}, true},
  };
}

}  // namespace

// All 25 tasks of the table run as threads of their names; each periodic one wakes about once a
// period (voluntary switches over three seconds), the helpers sleep between jobs.
TEST(WholeProgram, EveryTaskOfTheTableRunsAtItsPeriod) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  auto before = threadsOf(ground.ruza.pid());
  const auto start = std::chrono::steady_clock::now();
  ground.until([] { return false; }, 3s);
  auto after = threadsOf(ground.ruza.pid());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const TaskRow& row : TASKS) {
    auto helper = HELPER_BUILT.find(row.thread);
    if (helper != HELPER_BUILT.end() && !helper->second) continue;
    ASSERT_EQ(after[row.thread].size(), 1u) << row.thread;
    ASSERT_EQ(before[row.thread].size(), 1u) << row.thread;
    const unsigned long woken = after[row.thread][0].voluntary - before[row.thread][0].voluntary;
    if (row.periodMs == 0) {
      EXPECT_LE(woken, 2u) << row.thread << " woke between jobs";
      continue;
    }
    const double periods = seconds * 1000.0 / row.periodMs;
    // At least most of its periods; a task that blocks on a device inside its cycle wakes more.
    EXPECT_GE(static_cast<double>(woken), 0.7 * periods - 1) << row.thread;
  }
}

// The tree over the ground: each assembly reaches MODE_NORMAL with its TM[200,6] and a MODE_INFO
// from each child; a faulty sun sensor makes its assembly command the others again without it; a
// faulty wheel changes nothing at RW_ASS until its next command, which leaves the wheel off.
TEST(WholeProgram, ModesAndHealthTreeOverTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  for (const AssemblyRow& row : assemblies()) {
    if (!row.built) continue;
    const size_t from = ground.events().size();
    ASSERT_TRUE(ground.commandMode(row.assembly, MODE_NORMAL, 0, ground.sequence++, 90s))
        << row.name << "\n" << ground.ruza.output();
    ground.until([&] {
      return std::all_of(row.children.begin(), row.children.end(),
                         [&](uint32_t child) { return modeInfosFrom(ground, child, from) > 0; });
    }, 10s);
    for (uint32_t child : row.children) {
      EXPECT_GT(modeInfosFrom(ground, child, from), 0u) << row.name << " child 0x" << std::hex
                                                        << child;
    }
  }

  if (assemblies()[1].built) {
    const size_t from = ground.events().size();
    ASSERT_TRUE(setHealth(ground, SUS_0, HEALTH_FAULTY)) << ground.ruza.output();
    ASSERT_TRUE(ground.until([&] {
      const auto events = ground.events();
      return std::any_of(events.begin() + from, events.end(), [](const EventReport& e) {
        return e.id == CHILD_CHANGED_HEALTH && e.reporter == SUS_BOARD_ASS;
      });
    }, 15s)) << ground.ruza.output();
    EXPECT_TRUE(ground.until([&] {
      const auto events = ground.events();
      return std::any_of(events.begin() + from, events.end(), [](const EventReport& e) {
        return e.id == MODE_INFO && e.reporter == SUS_0 && e.p1 == MODE_OFF;
      });
    }, 30s)) << ground.ruza.output();
  }

  // RW1 faulty: the assembly does not learn it until it commands its wheels again.
  size_t from = ground.events().size();
  ASSERT_TRUE(setHealth(ground, RW1, HEALTH_FAULTY)) << ground.ruza.output();
  ground.until([] { return false; }, 3s);
  auto events = ground.events();
  EXPECT_TRUE(std::none_of(events.begin() + from, events.end(),
                           [](const EventReport& e) { return e.reporter == RW_ASS; }))
      << ground.ruza.output();
  from = ground.events().size();
  ASSERT_TRUE(ground.commandMode(RW_ASS, MODE_NORMAL, 0, ground.sequence++, 60s)) << ground.ruza.output();
  EXPECT_TRUE(ground.until([&] {
    const auto now = ground.events();
    return std::any_of(now.begin() + from, now.end(), [](const EventReport& e) {
      return e.id == MODE_INFO && e.reporter == RW1 && e.p1 == MODE_OFF;
    });
  }, 10s)) << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("Sanitizer"), std::string::npos) << ground.ruza.output();
}
