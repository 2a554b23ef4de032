/*
 * Compares the mission's polling sequences and task tables with lists written out by hand. For the
 * sequences, a run function builds the expected slots, do-nothing objects are registered under the
 * ids it uses, and the fill function then has to produce the same slots in the same order. Other
 * cases leave objects out and check return codes and log lines instead. The object manager is
 * shared state: registration must come before filling, and the cases for empty sequences need a
 * manager that holds none of these ids.
 */
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/TaskDefinitions.h"
#include "framework/core/tasks/TaskFactory.h"
#include "mission/startup/InitMission.h"
#include "mission/startup/pollingSequences.h"
#include "mission/startup/taskTable.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

// Lets a lookup by id find something executable; its work is never of interest, only its presence
// in the manager.
class Polled : public SystemObject, public ExecutableObjectIF {
 public:
  using SystemObject::SystemObject;
  ReturnCode performOperation(uint8_t) override { return RESULT_OK; }
};

// Slot as (object, time, step).
using Slot = std::tuple<ObjectId, uint32_t, int>;

// Keeps the order of the container, so slots that share a time are compared by position as well.
std::vector<Slot> slotsOf(const FixedTimeslotTask& task) {
  std::vector<Slot> out;
  for (const auto& slot : task.getSequence().getSlots()) {
    out.emplace_back(slot.handlerId, slot.pollingTimeMs, slot.opcode);
  }
  return out;
}

// Appends one slot per id at the same time and step. The order of the list becomes the order of
// the slots, so addAll(run, WHEELS, 200, 1) adds four entries at 200 ms, first wheel first.
void addAll(std::vector<Slot>& out, std::initializer_list<ObjectId> ids, uint32_t time, int step) {
  for (ObjectId id : ids) out.emplace_back(id, time, step);
}

// The ids are written as numbers, so an id changed in the mission code shows up as a failed
// comparison instead of changing both sides.
constexpr ObjectId PLPCDU = 0x44300000, TMP1 = 0x44420004, TMP2 = 0x44420005, RAD = 0x443200A5;
const std::initializer_list<ObjectId> SUS = {0x44120032, 0x44120033, 0x44120034, 0x44120035,
                                             0x44120036, 0x44120037, 0x44120038, 0x44120039,
                                             0x44120040, 0x44120041, 0x44120042, 0x44120043};
// Not in ascending order: 0x44120107 comes before 0x44120010. Sorting the list would change the
// expected slots.
const std::initializer_list<ObjectId> ACS = {0x44120006, 0x44120107, 0x44120010, 0x44120111,
                                             0x44120208, 0x44120309, 0x44120212, 0x44120313};
const std::initializer_list<ObjectId> WHEELS = {0x44120047, 0x44120148, 0x44120249, 0x44120350};
const std::initializer_list<ObjectId> GOMSPACE = {0x44250000, 0x44250001, 0x44250002, 0x44250003};
constexpr ObjectId PCDU = 0x442000A1, IMTQ = 0x44140014, BPX = 0x44260000, MPSOC = 0x44330015,
                   DUMPER = 0x44330001, SUPV = 0x44330016, SYRLINKS = 0x445300A3, STR = 0x44130001,
                   HEATERS = 0x444100A4, SA_DEPL = 0x444100A2;

// One period of each sequence in the order it runs.
std::vector<Slot> mainSpiRun() {
  // Slots due at the same time still have a fixed order, so the order of these statements matters.
  // The entries at 0 ms are 5 + 2 + 60 + 1 + 8 = 76, and the later ones bring the total to 168.
  std::vector<Slot> run;
  for (int step = 0; step <= 4; step++) run.emplace_back(PLPCDU, 0, step);
  addAll(run, {TMP1, TMP2}, 0, 0);
  // Each sun sensor goes through all its steps before the next one begins, and steps 1 to 4 come
  // round again at 200 ms without a step 0.
  for (ObjectId sus : SUS) {
    for (int step = 0; step <= 4; step++) run.emplace_back(sus, 0, step);
  }
  run.emplace_back(RAD, 0, 0);
  addAll(run, ACS, 0, 0);
  // Here the step is the outer loop: both sensors take step 1, then both take step 2, unlike the
  // sun sensors, which finish one by one.
  for (int step = 1; step <= 4; step++) addAll(run, {TMP1, TMP2}, 100, step);
  run.emplace_back(RAD, 100, 1);
  addAll(run, ACS, 125, 1);
  for (ObjectId sus : SUS) {
    for (int step = 1; step <= 4; step++) run.emplace_back(sus, 200, step);
  }
  run.emplace_back(RAD, 200, 2);
  run.emplace_back(RAD, 300, 3);
  // At 300 ms the radiation sensor's slot comes before these eight; swapping the two lines would
  // break the comparison although the times are equal.
  addAll(run, ACS, 300, 2);
  addAll(run, ACS, 350, 3);
  run.emplace_back(RAD, 400, 4);
  addAll(run, ACS, 425, 4);
  return run;
}

std::vector<Slot> rwRun() {
  std::vector<Slot> run;
  addAll(run, WHEELS, 0, 0);
  addAll(run, WHEELS, 200, 1);
  // The last three steps share 800 ms, and all four wheels finish one step before any starts the
  // next.
  for (int step = 2; step <= 4; step++) addAll(run, WHEELS, 800, step);
  return run;
}

std::vector<Slot> uartRun() {
  std::vector<Slot> run;
  addAll(run, {MPSOC, DUMPER, SUPV, SYRLINKS, STR}, 0, 0);
  // DUMPER has a slot in step 0 only, which gives 5 + 4 * 4 = 21 slots. The last step falls at 160
  // ms, inside the period of 200 ms.
  for (int step = 1; step <= 4; step++) addAll(run, {MPSOC, SUPV, SYRLINKS, STR}, 40 * step, step);
  return run;
}

std::vector<Slot> i2cRun() {
  std::vector<Slot> run;
  for (int step = 0; step <= 4; step++) addAll(run, {IMTQ, BPX}, 40 * step, step);
  return run;
}

std::vector<Slot> gomspaceRun() {
  std::vector<Slot> run;
  run.emplace_back(PCDU, 0, 0);
  for (int step = 0; step <= 4; step++) addAll(run, GOMSPACE, 200 * step, step);
  return run;
}

std::vector<Slot> gpioRun() { return {{HEATERS, 0, 0}, {SA_DEPL, 0, 0}}; }

// One row per sequence: `fill` is the function under test, `run` builds the expected slots, and
// `period` is in seconds. `slots` is counted separately, so a slip in a loop of `run` does not go
// unnoticed just because `fill` has the same one.
struct Sequence {
  const char* name;
  double period;
  ReturnCode (*fill)(FixedTimeslotTaskIF&);
  std::vector<Slot> (*run)();
  size_t slots;
};

const Sequence SEQUENCES[] = {
    {"MAIN_SPI", 0.5, fillMainSpiPst, mainSpiRun, 168},
    {"RW_SPI", 1.0, fillRwSpiPst, rwRun, 20},
    {"UART_PST", 0.2, fillUartPst, uartRun, 21},
    {"I2C_PST", 0.2, fillI2cPst, i2cRun, 10},
    {"GS_PST_TASK", 1.0, fillGomSpacePst, gomspaceRun, 21},
    {"GPIO_PST", 0.2, fillGpioPst, gpioRun, 2},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Sequence. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.name; }

// An id appears once per step in the run but may be registered only once, hence the list of those
// already made: the 21 UART slots give five objects. The list lasts for one call, so calling this
// for several sequences relies on their having no id in common. Nothing here deletes the objects.
void registerObjectsOf(const Sequence& sequence) {
  std::vector<ObjectId> made;
  for (const Slot& slot : sequence.run()) {
    ObjectId id = std::get<0>(slot);
    if (std::find(made.begin(), made.end(), id) == made.end()) {
      new Polled(id);
      made.push_back(id);
    }
  }
}

std::vector<std::string> logOf(testsupport::CaptureStdout& capture) {
  return testsupport::logMessagesWithLevel(capture.text());
}

}  // namespace

class PollingSequences : public ::testing::TestWithParam<Sequence> {};

TEST_P(PollingSequences, SlotsRunInTheOrderOfTheTable) {
  const Sequence& sequence = GetParam();
  // The fill function looks its objects up by id, so they have to exist before it is called.
  registerObjectsOf(sequence);
  FixedTimeslotTask task(sequence.name, 10, 16384, sequence.period, nullptr);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(sequence.fill(task), RESULT_OK);
  EXPECT_EQ(slotsOf(task), sequence.run());
  EXPECT_EQ(slotsOf(task).size(), sequence.slots);
  // A complete sequence must also be a silent one: a single logged message fails the test.
  EXPECT_TRUE(logOf(capture).empty()) << capture.text();
}

// Registers nothing, so no object is found and the slot list stays empty.
TEST_P(PollingSequences, EmptySequenceIsReportedAsItsFillFunctionSays) {
  const Sequence& sequence = GetParam();
  FixedTimeslotTask task(sequence.name, 10, 16384, sequence.period, nullptr);
  testsupport::CaptureStdout capture;
  ReturnCode result = sequence.fill(task);
  std::vector<std::string> log = logOf(capture);
  ASSERT_FALSE(log.empty());
  // Where the fill function returns SLOT_LIST_EMPTY, the warning is the last line. Otherwise the
  // function has added an error line of its own, and the warning is the one before it.
  EXPECT_EQ(log[log.size() - (result == FixedTimeslotTaskIF::SLOT_LIST_EMPTY ? 1 : 2)],
            "WARNING: FixedSlotSequence::checkSequence: Slot list is empty!");
  std::string name = sequence.name;
  // Three of the sequences return a code of their own for the empty list; the other three log an
  // error and return the general failure, so callers cannot treat all six alike.
  if (name == "MAIN_SPI" || name == "RW_SPI" || name == "I2C_PST") {
    EXPECT_EQ(result, 0x4900);
  } else {
    EXPECT_EQ(result, RESULT_FAILED);
    const char* expected = name == "UART_PST"   ? "ERROR: UART PST initialization failed"
                           : name == "GPIO_PST" ? "ERROR: PollingSequence::initialize has errors!"
                                                : "ERROR: GomSpace PST initialization failed";
    EXPECT_EQ(log.back(), expected);
  }
}

// The name becomes part of the test's name, so each row needs a unique one made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, PollingSequences, ::testing::ValuesIn(SEQUENCES),
                         [](const auto& info) { return std::string(info.param.name); });

// The arguments are the period in milliseconds and a fraction of it. 333 * 0.2 is 66.6 and gives
// 66, not 67. A product even slightly below 425 would be cut to 424, so the second case also
// guards the precision of the multiplication.
TEST(PollingSequenceSlots, SlotTimesAreCutTowardZero) {
  EXPECT_EQ(pst::slotTimeMs(333, 0.2), 66u);
  EXPECT_EQ(pst::slotTimeMs(500, 0.85), 425u);
  EXPECT_EQ(pst::slotTimeMs(200, 0.2), 40u);
  EXPECT_EQ(pst::slotTimeMs(1000, 0.0), 0u);
}

TEST(PollingSequenceSlots, MissingObjectLeavesTheRestOfTheList) {
  // Only the second object of the list is registered. The missing first one costs a log line but
  // neither stops the filling nor changes the result, since one slot is left.
  new Polled(SA_DEPL);
  FixedTimeslotTask task("GPIO_PST", 10, 16384, 0.2, nullptr);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(fillGpioPst(task), RESULT_OK);
  EXPECT_EQ(slotsOf(task), (std::vector<Slot>{{SA_DEPL, 0, 0}}));
  EXPECT_EQ(
      logOf(capture),
      (std::vector<std::string>{"ERROR: Component 0x444100a4 not found, not adding it to PST"}));
}

// With no device objects every sequence but the GomSpace one is dropped, each with its line.
TEST(PollingSequenceTasks, EmptySequencesAreDroppedExceptGomSpace) {
  testsupport::CaptureStdout capture;
  std::vector<FixedTimeslotTaskIF*> started;
  initmission::createPstTasks(*TaskFactory::singleton(), nullptr, started);
  ASSERT_EQ(started.size(), 1u);
  std::vector<std::string> log = logOf(capture);
  std::vector<std::string> verdicts;
  for (const std::string& line : log) {
    // The log also holds lines from the fill functions; only the verdicts of the task creation are
    // compared.
    if (line.find("InitMission::") != std::string::npos) verdicts.push_back(line);
  }
  // The order is that of creation, with GPIO ahead of I2C. The first two lines are identical
  // because both SPI sequences use the same text. GomSpace logs an error as well, yet its task is
  // the one in `started`.
  EXPECT_EQ(verdicts, (std::vector<std::string>{
                          "WARNING: InitMission::initTasks: SPI PST is empty",
                          "WARNING: InitMission::initTasks: SPI PST is empty",
                          "ERROR: InitMission::initTasks: Creating UART PST failed!",
                          "ERROR: InitMission::initTasks: Creating GPIO PST failed!",
                          "WARNING: InitMission::initTasks: I2C PST is empty",
                          "ERROR: InitMission::initTasks: GomSpace PST initialization failed!",
                      }));
  auto* gomspace = dynamic_cast<FixedTimeslotTask*>(started[0]);
  ASSERT_NE(gomspace, nullptr);
  EXPECT_EQ(gomspace->getPeriodInMs(), 1000u);
  // Started, it sleeps its period instead of spinning.
  ASSERT_EQ(gomspace->start(), RESULT_OK);
  // This clock adds up the processor time of all threads in the process. The test thread sleeps
  // for 300 ms, so a spinning task would add up to about that much, while a sleeping one stays
  // well below the limit of 100.
  timespec cpuBefore{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuBefore);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  timespec cpuAfter{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpuAfter);
  // The nanosecond difference may be negative and the sum is still right: from 1.9 s to 2.0 s it
  // is 1000 - 900 = 100 ms.
  double cpuMs =
      (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1e3 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
  EXPECT_LT(cpuMs, 100.0);
  gomspace->stopForTests();
}

TEST(PollingSequenceTasks, FilledSequencesAreKept) {
  // All sequences are registered before any task is created, because createPstTasks fills the six
  // in one call.
  for (const Sequence& sequence : SEQUENCES) registerObjectsOf(sequence);
  testsupport::CaptureStdout capture;
  std::vector<FixedTimeslotTaskIF*> started;
  initmission::createPstTasks(*TaskFactory::singleton(), nullptr, started);
  ASSERT_EQ(started.size(), 6u);
  std::vector<uint32_t> periods;
  for (auto* task : started) periods.push_back(task->getPeriodInMs());
  // These follow the order of creation, not that of SEQUENCES: the fourth is GPIO and the fifth
  // I2C, which both have 200 ms.
  EXPECT_EQ(periods, (std::vector<uint32_t>{500, 1000, 200, 200, 200, 1000}));
  EXPECT_TRUE(logOf(capture).empty()) << capture.text();
}

TEST(TaskTable, RowsFollowTheTable) {
  // `labels` has one entry per component, in the order in which the components run; it stays empty
  // for TCS_TASK, whose components are checked separately.
  struct Expected {
    const char* name;
    int priority;
    uint32_t stack;
    double period;
    std::vector<std::string> labels;
  };
  const std::vector<Expected> periodic = {
      {"CORE_CTRL", 60, 16384, 0.4, {"CORE_CTRL"}},
      {"DIST", 40, 16384, 0.2, {"CCSDS_DISTRIB", "PUS_PACKET_DISTRIB", "TM_FUNNEL"}},
      {"TCPIP_TMTC_BRIDGE", 50, 16384, 0.2, {"TMTC_BRIDGE"}},
      {"TMTC_POLLING", 80, 16384, 2.0, {"UDP_POLLING"}},
      {"CCSDS_HANDLER", 50, 16384, 2.0, {"CCSDS Handler"}},
      {"PDEC_HANDLER", 50, 16384, 1.0, {"PDEC Handler"}},
      {"ACS_TASK", 50, 32768, 0.4, {"GPS_CTRL", "ACS_CTRL"}},
      {"SYS_TASK", 40, 32768, 0.4, {"ACS_BOARD_ASS", "RW_ASS", "SUS_BOARD_ASS"}},
      {"TCS_POLLING_TASK", 70, 32768, 0.5, {"SPI_RTD_POLLING"}},
      {"TCS_TASK", 45, 16384, 0.8, {}},
      {"FILE_SYSTEM_TASK", 25, 16384, 0.4, {"FILE_SYSTEM_TASK"}},
      {"STR_HELPER", 20, 16384, 0.2, {"STR_HELPER"}},
      {"PLOC_MPSOC_HELPER", 20, 16384, 0.2, {"PLOC_MPSOC_HELPER"}},
      {"PLOC_SUPV_HELPER", 10, 16384, 1.0, {"PLOC_SUPV_HELPER"}},
  };
  // Name, priority, stack, period, and (but for TCS_TASK) each component's label.
  auto expectRows = [](std::span<const tasks::PeriodicTaskRow> rows,
                       const std::vector<Expected>& expected) {
    // A failed ASSERT leaves only this lambda, not the test, which is why the sizes are asserted
    // again after the call before rows are indexed.
    ASSERT_EQ(rows.size(), expected.size());
    for (size_t i = 0; i < rows.size(); i++) {
      EXPECT_STREQ(rows[i].name, expected[i].name);
      EXPECT_EQ(rows[i].priority, expected[i].priority) << rows[i].name;
      EXPECT_EQ(rows[i].stackSize, expected[i].stack) << rows[i].name;
      // The doubles are compared exactly. That holds while both sides are the same literal; a
      // period computed in the table could differ in the last bit.
      EXPECT_EQ(rows[i].periodSeconds, expected[i].period) << rows[i].name;
      if (std::string(rows[i].name) == "TCS_TASK") continue;
      std::vector<std::string> labels;
      for (const auto& c : rows[i].components) labels.push_back(c.label);
      EXPECT_EQ(labels, expected[i].labels) << rows[i].name;
      EXPECT_TRUE(rows[i].reportFailedAdds);
    }
  };
  auto rows = tasks::periodicTasks();
  expectRows(rows, periodic);
  ASSERT_EQ(rows.size(), periodic.size());
  // TCS_TASK: assembly, controller, then steps 0-4 of each RTD before the next; no labels.
  const auto& tcs = rows[9];
  EXPECT_FALSE(tcs.reportFailedAdds);
  // Two leading components plus 16 sensors with five steps each make 82.
  ASSERT_EQ(tcs.components.size(), 82u);
  EXPECT_EQ(tcs.components[0].id, 0x73000003u);
  EXPECT_EQ(tcs.components[1].id, 0x43400001u);
  const ObjectId rtds[] = {0x44420016, 0x44420017, 0x44420018, 0x44420019, 0x44420020, 0x44420021,
                           0x44420022, 0x44420023, 0x44420024, 0x44420025, 0x44420026, 0x44420027,
                           0x44420028, 0x44420029, 0x44420030, 0x44420031};
  for (size_t r = 0; r < 16; r++) {
    for (size_t step = 0; step < 5; step++) {
      // Sensor 3 at step 2, for instance, is component 2 + 3 * 5 + 2 = 19.
      const auto& c = tcs.components[2 + r * 5 + step];
      EXPECT_EQ(c.id, rtds[r]);
      EXPECT_EQ(c.operationCode, step);
    }
  }
  // The copies to strings compare text, not pointers. begin() and end() come from two separate
  // calls, so both calls must return a view of the same storage.
  std::vector<std::string> first(tasks::startedFirst().begin(), tasks::startedFirst().end());
  EXPECT_EQ(first, (std::vector<std::string>{"DIST", "TCPIP_TMTC_BRIDGE", "TMTC_POLLING",
                                             "CCSDS_HANDLER", "PDEC_HANDLER", "CORE_CTRL"}));
  std::vector<std::string> last(tasks::startedLast().begin(), tasks::startedLast().end());
  // Together with the six started first, these eight cover each of the 14 periodic rows exactly
  // once. A new row needs a place in one of the two lists.
  EXPECT_EQ(last, (std::vector<std::string>{"FILE_SYSTEM_TASK", "STR_HELPER", "ACS_TASK",
                                            "SYS_TASK", "TCS_POLLING_TASK", "TCS_TASK",
                                            "PLOC_MPSOC_HELPER", "PLOC_SUPV_HELPER"}));
  // The PUS tasks, row by row: priority, stack, period, and each component with its label.
  const std::vector<Expected> pusExpected = {
      {"PUS_VERIF", 40, 16384, 0.2, {"PUS_VERIF"}},
      {"PUS_EVENTS", 60, 16384, 0.2, {"PUS_EVENTS", "PUS_MGMT"}},
      {"PUS_HIGH_PRIO", 50, 16384, 0.2, {"PUS_2", "PUS_9"}},
      {"PUS_MED_PRIO", 40, 16384, 0.8, {"PUS_3", "PUS_8", "PUS_11", "PUS_20", "PUS_200", "PUS_201"}},
      {"PUS_LOW_PRIO", 30, 16384, 1.6, {"PUS_17", "ERROR_REPORTER"}},
  };
  // Parallel to pusExpected: entry i holds the ids of the components whose labels are in row i
  // there.
  const std::vector<std::vector<ObjectId>> pusObjects = {
      {0x53000001},
      {0x53000005, 0x53030000},
      {0x53000002, 0x53000009},
      {0x53000003, 0x53000008, 0x53000011, 0x53000020, 0x53000200, 0x53000201},
      {0x53000017, 0x53040000},
  };
  auto pus = tasks::pusTasks();
  expectRows(pus, pusExpected);
  ASSERT_EQ(pus.size(), pusObjects.size());
  for (size_t i = 0; i < pus.size(); i++) {
    std::vector<ObjectId> ids;
    for (const auto& c : pus[i].components) {
      ids.push_back(c.id);
      EXPECT_EQ(c.operationCode, 0u) << c.label;
    }
    EXPECT_EQ(ids, pusObjects[i]) << pus[i].name;
  }
  std::vector<std::tuple<std::string, int, uint32_t, double>> pst;
  for (const auto& row : tasks::fixedTimeslotTasks()) {
    pst.emplace_back(row.name, row.priority, row.stackSize, row.periodSeconds);
  }
  // The position of a row matters too: the periods expected in FilledSequencesAreKept follow this
  // same order.
  EXPECT_EQ(pst, (std::vector<std::tuple<std::string, int, uint32_t, double>>{
                     {"MAIN_SPI", 75, 65536, 0.5},
                     {"RW_SPI", 65, 32768, 1.0},
                     {"UART_PST", 65, 65536, 0.2},
                     {"GPIO_PST", 70, 32768, 0.2},
                     {"I2C_PST", 65, 65536, 0.2},
                     {"GS_PST_TASK", 70, 65536, 1.0},
                 }));
}
