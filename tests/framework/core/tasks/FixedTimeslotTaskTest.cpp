/*
 * Checks the slot sequence first by hand, without a thread, and then through the task that runs it
 * in one. Workers write an entry to the Journal when they are called, so order, time and thread
 * are read from there. The threaded tests add their slots, start the task, wait for journal
 * entries, stop the thread and then judge a snapshot. Journal and workers are declared before the
 * task, so they are destroyed after its thread has ended.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/FixedSlotSequence.h"
#include "framework/core/tasks/FixedTimeslotTask.h"
#include "framework/core/tasks/TaskFactory.h"
#include "tests/framework/core/tasks/TaskTestSupport.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using tasktest::Journal;
using tasktest::nowUs;
using tasktest::waitFor;
using tasktest::Worker;
using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

namespace {

// Atomic because the task's thread counts up while the test's thread reads; the test that uses it
// sets it to zero first.
std::atomic<int> missedSlots{0};
void countMissedSlot() { missedSlots++; }

// Runs the sequence by hand (no thread) and names each slot that ran.
std::vector<std::string> runOnePass(FixedSlotSequence& sequence, Journal& journal) {
  // Entries of earlier passes stay in the journal, so a second call returns only what it added
  // itself.
  const size_t before = journal.snapshot().size();
  for (size_t i = 0; i < sequence.getSlots().size(); i++) sequence.runCurrentSlotAndAdvance();
  std::vector<std::string> ran;
  auto entries = journal.snapshot();
  for (size_t i = before; i < entries.size(); i++) ran.push_back(entries[i].what);
  return ran;
}

class ExecutableSystemObject : public SystemObject, public Worker {
 public:
  ExecutableSystemObject(ObjectId id, const std::string& tag, Journal& journal)
      : SystemObject(id), Worker(tag, journal) {}
};

}  // namespace

TEST(FixedSlotSequence, SlotsOrderedByTimeAndStableForEqualTimes) {
  Journal journal;
  Worker x("X", journal), y("Y", journal), z("Z", journal), a("A", journal), b("B", journal),
      c("C", journal);
  FixedSlotSequence sequence(100);
  // X, Y and Z share 10 ms and must keep the order of these calls, as must A and C at 0 ms. The
  // opcode ends up in the journal entry, so C3 is worker C called with 3.
  sequence.addSlot(1, 10, 0, &x, nullptr);
  sequence.addSlot(2, 0, 0, &a, nullptr);
  sequence.addSlot(3, 10, 1, &y, nullptr);
  sequence.addSlot(4, 5, 0, &b, nullptr);
  sequence.addSlot(5, 10, 2, &z, nullptr);
  sequence.addSlot(6, 0, 3, &c, nullptr);
  EXPECT_EQ(sequence.getCurrentIndex(), 0u);
  EXPECT_EQ(runOnePass(sequence, journal),
            (std::vector<std::string>{"A0", "C3", "B0", "X0", "Y1", "Z2"}));
  // Wraps after the last slot.
  EXPECT_EQ(sequence.getCurrentIndex(), 0u);
  EXPECT_EQ(runOnePass(sequence, journal),
            (std::vector<std::string>{"A0", "C3", "B0", "X0", "Y1", "Z2"}));
}

TEST(FixedSlotSequence, IntervalsFollowTheSlotTimesAcrossThePeriodBoundary) {
  Journal journal;
  Worker a("A", journal), b("B", journal);
  FixedSlotSequence sequence(500);
  sequence.addSlot(1, 0, 0, &a, nullptr);
  sequence.addSlot(2, 0, 0, &b, nullptr);
  sequence.addSlot(1, 100, 1, &a, nullptr);
  sequence.addSlot(1, 400, 2, &a, nullptr);
  struct Step {
    uint32_t interval;
    bool follows;
  };
  // The first slot looks back over the period boundary to the slot at 400 ms: 0 + 500 - 400 = 100.
  // Then come 0 - 0 = 0, 100 - 0 = 100 and 400 - 100 = 300, and the fifth step is the first slot
  // again.
  const Step expected[] = {{100, false}, {0, true}, {100, false}, {300, false}, {100, false}};
  for (const auto& s : expected) {
    EXPECT_EQ(sequence.getIntervalToCurrentSlotMs(), s.interval);
    EXPECT_EQ(sequence.slotFollowsImmediately(), s.follows);
    sequence.runCurrentSlotAndAdvance();
  }

  // A lone slot is its own predecessor, one whole period earlier, so the gap is 200 ms and not 0.
  FixedSlotSequence single(200);
  single.addSlot(1, 0, 0, &a, nullptr);
  EXPECT_EQ(single.getIntervalToCurrentSlotMs(), 200u);
  EXPECT_FALSE(single.slotFollowsImmediately());

  FixedSlotSequence allAtOnce(300);
  allAtOnce.addSlot(1, 50, 0, &a, nullptr);
  allAtOnce.addSlot(2, 50, 0, &b, nullptr);
  // With both slots at 50 ms the first still waits a full period, 50 + 300 - 50.
  EXPECT_EQ(allAtOnce.getIntervalToCurrentSlotMs(), 300u);

  // A slot beyond the period never turns into an unsigned wrap of weeks.
  FixedSlotSequence beyond(500);
  beyond.addSlot(1, 0, 0, &a, nullptr);
  // Seen from the first slot the gap would be 0 + 500 - 600 = -100 ms, which is held at 0.
  beyond.addSlot(2, 600, 0, &b, nullptr);
  EXPECT_EQ(beyond.getIntervalToCurrentSlotMs(), 0u);
}

TEST(FixedSlotSequence, CheckRefusesEmptySequencesAndSlotsOutsideThePeriod) {
  Journal journal;
  Worker a("A", journal);
  {
    FixedSlotSequence empty(500);
    CaptureStdout capture;
    EXPECT_EQ(empty.checkSequence(), 0x4900);
    capture.stop();
    EXPECT_EQ(logMessagesWithLevel(capture.text()),
              (std::vector<std::string>{
                  "WARNING: FixedSlotSequence::checkSequence: Slot list is empty!"}));
  }
  FixedSlotSequence sequence(500);
  // 499 ms is the last time that fits a 500 ms period; 500 ms would already be the start of the
  // next pass.
  sequence.addSlot(0x44120006, 499, 0, &a, nullptr);
  EXPECT_EQ(sequence.checkSequence(), RESULT_OK);
  sequence.addSlot(0x44120006, 500, 1, &a, nullptr);
  CaptureStdout capture;
  EXPECT_EQ(sequence.checkSequence(), FixedTimeslotTaskIF::SLOT_TIME_OUT_OF_PERIOD);
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: FixedSlotSequence::checkSequence: Slot of object "
                                      "0x44120006 at 500 ms is not within the period of 500 ms"}));
}

TEST(FixedTimeslotTask, UnknownComponentIsReportedAndNotAdded) {
  Journal journal;
  ExecutableSystemObject known(0x54000011, "K", journal);
  tasktest::Stopping<FixedTimeslotTask> fixed("PST", 70, 32768, 0.2, nullptr);
  {
    CaptureStdout capture;
    // The first call leaves the task to look the id up, the second hands over a null object; both
    // must be reported and leave the sequence empty.
    EXPECT_EQ(fixed.addPollingSlot(0x1F, 0, 0), RESULT_FAILED);
    EXPECT_EQ(fixed.addPollingSlot(0x54000012, nullptr, 10, 1), RESULT_FAILED);
    capture.stop();
    EXPECT_EQ(
        logMessagesWithLevel(capture.text()),
        (std::vector<std::string>{"ERROR: Component 0x0000001f not found, not adding it to PST",
                                  "ERROR: Component 0x54000012 not found, not adding it to "
                                  "PST"}));
  }
  EXPECT_TRUE(fixed.hasNoComponents());
  EXPECT_TRUE(fixed.getSequence().isEmpty());
  EXPECT_EQ(fixed.addPollingSlot(0x54000011, 20, 3), RESULT_OK);
  EXPECT_EQ(known.owner.load(), &fixed);
  ASSERT_EQ(fixed.getSequence().getSlots().size(), 1u);
  EXPECT_EQ(fixed.getSequence().getSlots()[0].handlerId, 0x54000011u);
  EXPECT_EQ(fixed.getSequence().getSlots()[0].pollingTimeMs, 20u);
  EXPECT_EQ(fixed.getSequence().getSlots()[0].opcode, 3);
  EXPECT_EQ(fixed.checkSequence(), RESULT_OK);
}

TEST(FixedTimeslotTask, TakesObjectsOnlyThroughSlots) {
  Journal journal;
  ExecutableSystemObject known(0x54000021, "K", journal);
  tasktest::Stopping<FixedTimeslotTask> fixed("PST", 70, 32768, 0.2, nullptr);
  // Called through the base interface, as code that knows only a PeriodicTaskIF would do. The
  // object exists and is executable, so the refusals come from the kind of task and not from a
  // failed look-up.
  PeriodicTaskIF& task = fixed;
  EXPECT_EQ(task.addComponent(ObjectId{0x54000021}), RESULT_FAILED);
  EXPECT_EQ(task.addComponent(ObjectId{0x54000021}, 2), RESULT_FAILED);
  EXPECT_EQ(task.addComponent(static_cast<ExecutableObjectIF*>(&known)), RESULT_FAILED);
  EXPECT_EQ(task.addComponent(static_cast<ExecutableObjectIF*>(&known), 2), RESULT_FAILED);
  EXPECT_TRUE(task.hasNoComponents());
  // A refused object must not be told of an owner.
  EXPECT_EQ(known.owner.load(), nullptr);
  EXPECT_EQ(task.getPeriodInMs(), 200u);
  EXPECT_EQ(fixed.getSequence().getLengthMs(), 200u);
}

TEST(FixedTimeslotTask, RunsSlotsInOrderAtTheirOffsets) {
  Journal journal;
  Worker a("A", journal), b("B", journal);
  tasktest::Stopping<FixedTimeslotTask> fixed("TIMING", 70, 32768, 0.5, nullptr);
  ASSERT_EQ(fixed.addPollingSlot(1, &a, 0, 0), RESULT_OK);
  ASSERT_EQ(fixed.addPollingSlot(2, &b, 0, 0), RESULT_OK);
  ASSERT_EQ(fixed.addPollingSlot(1, &a, 100, 1), RESULT_OK);
  ASSERT_EQ(fixed.addPollingSlot(1, &a, 400, 2), RESULT_OK);
  ASSERT_EQ(fixed.checkSequence(), RESULT_OK);
  // Read before start(), so the first offset also contains the time to create the thread.
  const int64_t started = nowUs();
  ASSERT_EQ(fixed.start(), RESULT_OK);
  // Nine operations are two passes of four slots and the first slot of a third, enough to measure
  // two whole periods.
  ASSERT_TRUE(waitFor([&] { return journal.operations() >= 9; }, 4000));
  fixed.stopForTests();

  std::vector<std::string> order;
  std::vector<int64_t> at;
  for (const auto& e : journal.snapshot()) {
    // Initialisations are journalled too and would shift the indices used below.
    if (e.what.rfind("init ", 0) == 0) continue;
    order.push_back(e.what);
    at.push_back(e.atUs);
    EXPECT_EQ(e.thread, "TIMING");
  }
  ASSERT_GE(order.size(), 9u);
  order.resize(9);
  EXPECT_EQ(order,
            (std::vector<std::string>{"A0", "B0", "A1", "A2", "A0", "B0", "A1", "A2", "A0"}));
  std::string offsets;
  for (int64_t t : at) offsets += std::to_string((t - started) / 1000) + " ";
  SCOPED_TRACE("slot times in ms after the start: " + offsets);
  auto ms = [&](size_t later, size_t earlier) {
    return static_cast<double>(at[later] - at[earlier]) / 1000.0;
  };
  // The first slot runs one boundary gap (0 + 500 - 400 ms) after the start.
  EXPECT_NEAR(static_cast<double>(at[0] - started) / 1000.0, 100.0, 40.0);
  EXPECT_LT(ms(1, 0), 15.0);
  EXPECT_NEAR(ms(2, 0), 100.0, 30.0);
  EXPECT_NEAR(ms(3, 2), 300.0, 30.0);
  EXPECT_NEAR(ms(4, 3), 100.0, 30.0);
  // Each pass takes exactly one period on the wake-time base.
  EXPECT_NEAR(ms(4, 0), 500.0, 10.0);
  // Two periods get the same 10 ms tolerance as one, so an error that grows with each pass would
  // show.
  EXPECT_NEAR(ms(8, 0), 1000.0, 10.0);
}

TEST(FixedTimeslotTask, InitialisesEachObjectOnceInItsOwnThread) {
  Journal journal;
  Worker many("M", journal), failing("F", journal);
  failing.initResult = RESULT_FAILED;
  tasktest::Stopping<FixedTimeslotTask> fixed("INIT_PST", 70, 32768, 0.1, nullptr);
  // Ten slots from 0 to 45 ms refer to one object, which must still be initialised only once.
  for (uint32_t i = 0; i < 10; i++) {
    ASSERT_EQ(fixed.addPollingSlot(1, &many, i * 5, static_cast<uint8_t>(i % 5)), RESULT_OK);
  }
  ASSERT_EQ(fixed.addPollingSlot(2, &failing, 60, 0), RESULT_OK);
  CaptureStdout capture;
  ASSERT_EQ(fixed.start(), RESULT_OK);
  // F0 can only appear if a failed initialisation does not keep the object's slots from running.
  ASSERT_TRUE(waitFor([&] { return journal.count("F0") >= 1; }, 3000));
  fixed.stopForTests();
  capture.stop();
  EXPECT_EQ(journal.count("init M"), 1u);
  EXPECT_EQ(journal.count("init F"), 1u);
  auto entries = journal.snapshot();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].what, "init M");
  EXPECT_EQ(entries[0].thread, "INIT_PST");
  EXPECT_EQ(entries[1].what, "init F");
  EXPECT_EQ(
      logMessagesWithLevel(capture.text()),
      (std::vector<std::string>{"ERROR: FixedSlotSequence::intializeSequenceAfterTaskCreation:"
                                "Counted 1 failed initializations!"}));
}

TEST(FixedTimeslotTask, MissedSlotCallsDeadlineFunctionAndKeepsGoing) {
  Journal journal;
  Worker slow("S", journal), next("N", journal);
  // The slow slot at 0 ms works for 150 ms, so the one due at 100 ms is about 50 ms late in each
  // pass.
  slow.workMs = 150;
  missedSlots = 0;
  tasktest::Stopping<FixedTimeslotTask> fixed("MISS_PST", 70, 32768, 0.3, countMissedSlot);
  ASSERT_EQ(fixed.addPollingSlot(1, &slow, 0, 0), RESULT_OK);
  ASSERT_EQ(fixed.addPollingSlot(2, &next, 100, 0), RESULT_OK);
  ASSERT_EQ(fixed.start(), RESULT_OK);
  ASSERT_TRUE(waitFor([&] { return journal.count("N0") >= 2; }, 3000));
  fixed.stopForTests();
  EXPECT_GE(missedSlots.load(), 2);
  // The late slot runs as soon as the slow one is done.
  int64_t slowAt = 0;
  for (const auto& e : journal.snapshot()) {
    // A Worker writes its entry before it starts to work, so the distance from S0 to N0 contains
    // the whole 150 ms of work.
    if (e.what == "S0") slowAt = e.atUs;
    if (e.what == "N0") {
      EXPECT_NEAR(static_cast<double>(e.atUs - slowAt) / 1000.0, 150.0, 40.0);
    }
  }
}

TEST(FixedTimeslotTask, StartedWithAnEmptySequenceSleepsInsteadOfSpinning) {
  tasktest::Stopping<FixedTimeslotTask> fixed("EMPTY_PST", 70, 32768, 0.05, nullptr);
  timespec before{}, after{};
  // This clock adds up the CPU time of all threads in the process, so it also sees the task's
  // thread.
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
  ASSERT_EQ(fixed.start(), RESULT_OK);
  // The condition never holds, so this just waits 300 ms, asleep for nearly all of it.
  tasktest::waitFor([] { return false; }, 300);
  fixed.stopForTests();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
  // The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms.
  const double cpuMs = static_cast<double>(after.tv_sec - before.tv_sec) * 1000.0 +
                       static_cast<double>(after.tv_nsec - before.tv_nsec) / 1e6;
  // A spinning thread would burn the whole 300 ms.
  EXPECT_LT(cpuMs, 150.0);
}

TEST(TaskFactory, MakesFixedTimeslotTasksWithTheirSequenceLength) {
  FixedTimeslotTaskIF* fixed = TaskFactory::singleton()->newFixedTimeslotTask(
      "MAIN_SPI", 75, 65536, 0.5, task::printMissedDeadline);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->getPeriodInMs(), 500u);
  auto* concrete = dynamic_cast<FixedTimeslotTask*>(fixed);
  ASSERT_NE(concrete, nullptr);
  EXPECT_EQ(concrete->getSequence().getLengthMs(), 500u);
  EXPECT_FALSE(concrete->getThread().isCreated());
  CaptureStdout capture;
  EXPECT_EQ(fixed->checkSequence(), FixedTimeslotTaskIF::SLOT_LIST_EMPTY);
  // The caller owns what the factory returns.
  delete fixed;
}
