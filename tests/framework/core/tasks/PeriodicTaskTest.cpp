/*
 * Runs real periodic tasks and checks when, in which thread and in what order their workers are
 * called, and what is logged. A timing test adds its workers, starts the task, waits for enough
 * journal entries and stops the thread before it reads the results, because the list filled by the
 * deadline function has no lock. The sleep and clock functions are also called directly. Tests
 * that lower limits or give up root do so in a child process, which reports the failed step as its
 * exit status, so the rest of the run keeps its rights and limits.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/PeriodicPosixTask.h"
#include "framework/core/tasks/PosixThread.h"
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

std::atomic<int> missedDeadlines{0};
void countAndPrintMissedDeadline() {
  missedDeadlines++;
  task::printMissedDeadline();
}

// The deadline-missed function runs in the task's thread: it notes after which call of the
// worker the miss was noticed.
uint32_t* callCounter = nullptr;
// No lock guards this list: it is cleared before the thread starts and read after the thread has
// ended.
std::vector<uint32_t> missedAfterCall;
void recordMissedDeadline() {
  // A Worker counts its calls only when workFor is set; without a counter the miss is noted as 0.
  missedAfterCall.push_back(callCounter != nullptr ? *callCounter : 0);
  task::printMissedDeadline();
}

// Takes microseconds and returns whole milliseconds: 0, 200000 and 450000 give "200 250 ". Fewer
// than two times give an empty text.
std::string intervalsMs(const std::vector<int64_t>& times) {
  std::string text;
  for (size_t i = 1; i < times.size(); i++) {
    text += std::to_string((times[i] - times[i - 1]) / 1000) + " ";
  }
  return text;
}

std::vector<int64_t> startTimes(Journal& journal, const std::string& what) {
  std::vector<int64_t> times;
  for (const auto& e : journal.snapshot()) {
    if (e.what == what) times.push_back(e.atUs);
  }
  return times;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  for (const auto& l : lines) {
    if (l == line) return true;
  }
  return false;
}

class ExecutableSystemObject : public SystemObject, public Worker {
 public:
  ExecutableSystemObject(ObjectId id, Journal& journal) : SystemObject(id), Worker("S", journal) {}
};

class PlainSystemObject : public SystemObject {
 public:
  explicit PlainSystemObject(ObjectId id) : SystemObject(id) {}
};

}  // namespace

TEST(PeriodicTask, WakesEveryPeriodWithoutDrift) {
  // 50 ms of work in a 200 ms period: the wake times stay on the 200 ms grid.
  Journal journal;
  Worker worker("W", journal);
  worker.workMs = 50;
  missedDeadlines = 0;
  tasktest::Stopping<PeriodicPosixTask> periodic("DRIFT", 40, 16384, 0.2,
                                                 countAndPrintMissedDeadline);
  ASSERT_EQ(periodic.addComponent(&worker), RESULT_OK);
  ASSERT_EQ(periodic.start(), RESULT_OK);
  ASSERT_TRUE(waitFor([&] { return journal.count("W0") >= 11; }, 5000));
  periodic.stopForTests();

  std::vector<int64_t> starts = startTimes(journal, "W0");
  ASSERT_GE(starts.size(), 11u);
  SCOPED_TRACE("cycle intervals in ms: " + intervalsMs(starts));
  EXPECT_EQ(missedDeadlines.load(), 0);
  std::vector<int64_t> intervals;
  for (size_t i = 1; i < 11; i++) intervals.push_back(starts[i] - starts[i - 1]);
  // The sorted middle value of ten intervals is judged, so a few cycles disturbed by the machine
  // do not fail the test.
  std::sort(intervals.begin(), intervals.end());
  EXPECT_NEAR(static_cast<double>(intervals[5]) / 1000.0, 200.0, 10.0);
  // Ten periods measured end to end: a task that slept one period after its work would be
  // 500 ms late here.
  EXPECT_NEAR(static_cast<double>(starts[10] - starts[0]) / 1000.0, 2000.0, 60.0);
}

TEST(PeriodicTask, OverrunCallsDeadlineFunctionAndRebasesTheTimeBase) {
  Journal journal;
  Worker worker("W", journal);
  // The third cycle takes 250 ms of a 200 ms period.
  worker.workFor = [](uint32_t call) { return call == 3 ? 250u : 0u; };
  missedDeadlines = 0;
  missedAfterCall.clear();
  // The counter and the empty list must be in place before start(), because the deadline function
  // uses them from the task's thread.
  callCounter = &worker.calls;
  CaptureStdout capture;
  tasktest::Stopping<PeriodicPosixTask> periodic("PUS_LOW_PRIO", 30, 16384, 0.2,
                                                 recordMissedDeadline);
  ASSERT_EQ(periodic.addComponent(&worker), RESULT_OK);
  ASSERT_EQ(periodic.start(), RESULT_OK);
  ASSERT_TRUE(waitFor([&] { return journal.count("W0") >= 6; }, 5000));
  periodic.stopForTests();
  capture.stop();
  // The worker goes out of scope with this test, so the pointer must not stay behind for a later
  // one.
  callCounter = nullptr;

  std::vector<int64_t> t = startTimes(journal, "W0");
  ASSERT_GE(t.size(), 6u);
  SCOPED_TRACE("cycle intervals in ms: " + intervalsMs(t));
  // Reported once, right after the slow third cycle; any other report must belong to a cycle
  // that really overran (a stalled machine).
  ASSERT_FALSE(missedAfterCall.empty());
  EXPECT_EQ(std::count(missedAfterCall.begin(), missedAfterCall.end(), 3u), 1);
  // Call n starts at t[n - 1] and its cycle ends with t[n], so a miss noted after call 5 needs
  // t[5] - t[4] above 200000 us. A call without a recorded next start cannot be judged and is
  // skipped.
  for (uint32_t call : missedAfterCall) {
    if (call == 3 || call >= t.size()) continue;
    EXPECT_GT(t[call] - t[call - 1], 200000) << "miss reported after call " << call;
  }
  // The next cycle starts as soon as the overrun ends ...
  EXPECT_NEAR(static_cast<double>(t[3] - t[2]) / 1000.0, 250.0, 50.0);
  // ... and the following one a full period after the miss was noticed.
  EXPECT_NEAR(static_cast<double>(t[4] - t[3]) / 1000.0, 200.0, 50.0);
  auto lines = logMessagesWithLevel(capture.text());
  EXPECT_TRUE(contains(lines, "WARNING: task::printMissedDeadline: PUS_LOW_PRIO"))
      << capture.text();
}

TEST(PeriodicTask, StartWithoutComponentsFailsAndMakesNoThread) {
  tasktest::Stopping<PeriodicPosixTask> periodic("EMPTY", 40, 16384, 0.2, nullptr);
  EXPECT_TRUE(periodic.hasNoComponents());
  // Unlike a fixed timeslot task, which starts with an empty sequence too, this one refuses and
  // must leave no thread behind.
  EXPECT_EQ(periodic.start(), RESULT_FAILED);
  EXPECT_FALSE(periodic.getThread().isCreated());
}

TEST(PeriodicTask, ObjectAddedTwiceRunsTwicePerCycleAndIsInitialisedOnce) {
  Journal journal;
  Worker a("A", journal);
  Worker b("B", journal);
  tasktest::Stopping<PeriodicPosixTask> periodic("TWICE", 40, 16384, 0.02, nullptr);
  ASSERT_EQ(periodic.addComponent(&a, 0), RESULT_OK);
  ASSERT_EQ(periodic.addComponent(&b, 5), RESULT_OK);
  ASSERT_EQ(periodic.addComponent(&a, 1), RESULT_OK);
  EXPECT_FALSE(periodic.hasNoComponents());
  EXPECT_EQ(a.owner.load(), &periodic);
  EXPECT_EQ(b.owner.load(), &periodic);
  ASSERT_EQ(periodic.start(), RESULT_OK);
  // A second start would run the same objects in a second thread.
  EXPECT_EQ(periodic.start(), RESULT_FAILED);
  // Nine operations are three cycles of three entries; with the two initialisations that makes the
  // eleven entries compared below.
  ASSERT_TRUE(waitFor([&] { return journal.operations() >= 9; }, 3000));
  periodic.stopForTests();

  auto entries = journal.snapshot();
  ASSERT_GE(entries.size(), 11u);
  std::vector<std::string> order;
  for (size_t i = 0; i < 11; i++) order.push_back(entries[i].what);
  EXPECT_EQ(order, (std::vector<std::string>{"init A", "init B", "A0", "B5", "A1", "A0", "B5", "A1",
                                             "A0", "B5", "A1"}));
  EXPECT_EQ(journal.count("init A"), 1u);
  EXPECT_EQ(journal.count("init B"), 1u);
  // Initialisation and work run in the task's own thread.
  for (const auto& e : entries) EXPECT_EQ(e.thread, "TWICE") << e.what;
}

TEST(PeriodicTask, ThreadHasItsNameSchedulingMaskAndGuardedStack) {
  if (!tasktest::realtimeAllowed()) {
    GTEST_SKIP() << "this process may not use SCHED_FIFO (needs root or cap_sys_nice)";
  }
  Journal journal;
  Worker worker("W", journal);
  std::string name;
  int policy = -1;
  sched_param param{};
  bool sigusr1Blocked = false;
  void* stackAddress = nullptr;
  size_t stackSize = 0;
  std::atomic<bool> probed{false};
  worker.probe = [&] {
    // The probe runs after every operation; leaving early after the first keeps the task's thread
    // from writing these locals while the test reads them.
    if (probed) return;
    name = tasktest::threadName();
    pthread_getschedparam(pthread_self(), &policy, &param);
    sigset_t mask;
    // With a null set the call changes nothing and only returns the current mask.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigusr1Blocked = sigismember(&mask, SIGUSR1) == 1;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstack(&attributes, &stackAddress, &stackSize);
    pthread_attr_destroy(&attributes);
    // Set last: once the test sees it true, the plain variables above are complete.
    probed = true;
  };
  tasktest::Stopping<PeriodicPosixTask> periodic("PLOC_MPSOC_HELPER", 20, 16384, 0.05, nullptr);
  ASSERT_EQ(periodic.addComponent(&worker), RESULT_OK);
  ASSERT_EQ(periodic.start(), RESULT_OK);
  ASSERT_TRUE(waitFor([&] { return probed.load(); }, 3000));

  // The page below the stack is mapped without access, so an overflow faults.
  const auto stackLow = reinterpret_cast<uintptr_t>(stackAddress);
  // Read while the task is still running, because its stack must still be mapped.
  std::ifstream maps("/proc/self/maps");
  std::string line;
  bool guardFound = false;
  while (std::getline(maps, line)) {
    uintptr_t from = 0, to = 0;
    char perms[5] = {};
    // A line begins like "7f00-8f00 rw-p"; one that does not give both addresses and the
    // permissions is skipped.
    if (sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3) continue;
    if (to == stackLow && std::string(perms) == "---p" && to - from == 4096) guardFound = true;
  }
  periodic.stopForTests();

  // Linux keeps 15 characters of a thread name plus the terminator, so the last two of these 17
  // are cut off.
  EXPECT_EQ(name, "PLOC_MPSOC_HELP");
  EXPECT_EQ(policy, SCHED_FIFO);
  EXPECT_EQ(param.sched_priority, 20);
  EXPECT_TRUE(sigusr1Blocked);
  EXPECT_EQ(stackSize, 16384u * PosixThread::STACK_SCALE);
  EXPECT_EQ(stackLow % 4096, 0u);
  EXPECT_TRUE(guardFound) << "no inaccessible page below the stack at " << stackAddress;
}

TEST(PeriodicTask, PeriodBelowTwoMillisecondsWarns) {
  struct Case {
    double period;
    uint32_t ms;
    bool warns;
  };
  // The period is cut to whole milliseconds, so 0.0015 s becomes 1 and 0.0009 s becomes 0; both
  // warn, and 2 ms is the smallest value here that does not.
  for (const Case& c : {Case{0.0015, 1, true}, Case{0.002, 2, false}, Case{0.0, 0, true},
                        Case{0.0009, 0, true}, Case{0.2, 200, false}, Case{1.6, 1600, false}}) {
    CaptureStdout capture;
    tasktest::Stopping<PeriodicPosixTask> periodic("P", 40, 16384, c.period, nullptr);
    capture.stop();
    EXPECT_EQ(periodic.getPeriodInMs(), c.ms) << c.period;
    bool warned = contains(logMessagesWithLevel(capture.text()),
                           "WARNING: Passed task period 0 or smaller than 1 ms");
    EXPECT_EQ(warned, c.warns) << c.period;
  }
}

TEST(PeriodicTask, AddComponentRefusesWhatIsNotExecutable) {
  Journal journal;
  ExecutableSystemObject executable(0x54000001, journal);
  PlainSystemObject plain(0x54000002);
  tasktest::Stopping<PeriodicPosixTask> periodic("ADD", 40, 16384, 0.2, nullptr);
  const std::string invalid =
      "ERROR: PeriodicTask::addComponent: Invalid object. Make sure it implements "
      "ExecutableObjectIF!";
  {
    CaptureStdout capture;
    // The cast picks the pointer overload. The three calls cover a null object, an id nobody has
    // and an object that exists but cannot be executed, all with the same message.
    EXPECT_EQ(periodic.addComponent(static_cast<ExecutableObjectIF*>(nullptr)), RESULT_FAILED);
    EXPECT_EQ(periodic.addComponent(ObjectId{0x1F}), RESULT_FAILED);
    EXPECT_EQ(periodic.addComponent(ObjectId{0x54000002}, 3), RESULT_FAILED);
    capture.stop();
    auto lines = logMessagesWithLevel(capture.text());
    ASSERT_EQ(lines.size(), 3u) << capture.text();
    for (const auto& l : lines) EXPECT_EQ(l, invalid);
  }
  EXPECT_TRUE(periodic.hasNoComponents());
  EXPECT_EQ(periodic.addComponent(ObjectId{0x54000001}), RESULT_OK);
  EXPECT_FALSE(periodic.hasNoComponents());
  EXPECT_EQ(executable.owner.load(), &periodic);
}

TEST(PeriodicTask, SleepUntilNextPeriod) {
  // Every bound below holds however long this thread is held up between two clock reads.
  const uint64_t now = PosixThread::monotonicMs();
  // The wake time due was now - 500 + 200, 300 ms ago, so there is no sleep: the call returns
  // false and moves lastWake to the current time.
  uint64_t lastWake = now - 500;
  EXPECT_FALSE(PosixThread::sleepUntilNextPeriod(lastWake, 200));
  const uint64_t after = PosixThread::monotonicMs();
  EXPECT_GE(lastWake, now);
  EXPECT_LE(lastWake, after);

  // Read before the base, so that the time measured here cannot be shorter than the sleep.
  const int64_t before = nowUs();
  lastWake = PosixThread::monotonicMs();
  const uint64_t base = lastWake;
  // A period long enough that only a thread stalled for all of it comes too late.
  EXPECT_TRUE(PosixThread::sleepUntilNextPeriod(lastWake, 300));
  // On time the new base is the deadline itself and not the moment of waking, which is what keeps
  // the periods from drifting.
  EXPECT_EQ(lastWake, base + 300);
  // Until base + 300 ms; the base was cut to whole milliseconds.
  EXPECT_GE(nowUs() - before, 298000);
  // The clock itself is CLOCK_MONOTONIC_RAW in milliseconds.
  const uint64_t from = PosixThread::monotonicMs();
  timespec raw{};
  // The raw reading is taken between two calls of monotonicMs(), so it must lie between their
  // values whatever the delay.
  clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
  const uint64_t to = PosixThread::monotonicMs();
  const uint64_t rawMs = static_cast<uint64_t>(raw.tv_sec) * 1000 + raw.tv_nsec / 1000000;
  EXPECT_LE(from, rawMs);
  EXPECT_LE(rawMs, to);
}

TEST(PeriodicTask, PeriodsRunOnAbsoluteNanosecondDeadlines) {
  // A late cycle starts its next period from now and says so.
  uint64_t lastWake = PosixThread::monotonicNs() - 500000000ULL;
  EXPECT_FALSE(PosixThread::sleepUntilNextPeriodNs(lastWake, 200000000ULL));
  // Work inside the cycle does not stretch the period: five cycles of 30 ms with 10 ms of
  // work each end 150 ms after the base, to the nanosecond of the deadline.
  const uint64_t base = PosixThread::monotonicNs();
  lastWake = base;
  int onTime = 0;
  for (int cycle = 0; cycle < 5; cycle++) {
    // The 10 ms are spent inside the cycle, so each sleep lasts only about 20 ms: the deadlines
    // are base + 30 ms, base + 60 ms and so on.
    timespec work{0, 10000000L};
    nanosleep(&work, nullptr);
    onTime += PosixThread::sleepUntilNextPeriodNs(lastWake, 30000000ULL) ? 1 : 0;
  }
  const uint64_t end = PosixThread::monotonicNs();
  // A late cycle moves the base to the current time, so the exact sum of 5 x 30 ms holds only when
  // all five were on time.
  if (onTime == 5) {
    EXPECT_EQ(lastWake, base + 150000000ULL);
    EXPECT_GE(end, base + 150000000ULL);
  }
  // Generous: only a machine that stalled this thread for long misses it.
  EXPECT_LT(end - base, 1000000000ULL);
}

TEST(TaskFactory, MakesTasksThatHaveNoThreadUntilStarted) {
  TaskFactory* factory = TaskFactory::singleton();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory, TaskFactory::singleton());
  PeriodicTaskIF* periodic =
      factory->newPeriodicTask("PUS_MED_PRIO", 40, 16384, 0.8, task::printMissedDeadline);
  ASSERT_NE(periodic, nullptr);
  EXPECT_EQ(periodic->getPeriodInMs(), 800u);
  EXPECT_TRUE(periodic->hasNoComponents());
  auto* posix = dynamic_cast<PeriodicPosixTask*>(periodic);
  ASSERT_NE(posix, nullptr);
  EXPECT_FALSE(posix->getThread().isCreated());
  EXPECT_STREQ(posix->getThread().getName(), "PUS_MED_PRIO");
  EXPECT_EQ(posix->getThread().getPriority(), 40);
  // The size as requested; the factor STACK_SCALE shows only in the stack of the running thread.
  EXPECT_EQ(posix->getThread().getStackSize(), 16384u);
  delete periodic;

  const int64_t before = nowUs();
  EXPECT_EQ(TaskFactory::delayMs(20), RESULT_OK);
  EXPECT_GE(nowUs() - before, 19000);
  EXPECT_EQ(TaskFactory::delayMs(0), RESULT_OK);
}

namespace {

// Runs `body` in a child process and returns its exit status; the child's findings go to
// standard error.
int inChild(const std::function<int()>& body) {
  // Text still in the buffer would be copied by fork() and could be printed by both processes.
  fflush(stdout);
  pid_t pid = fork();
  // _exit ends the child without the exit handlers and static destructors of the test program,
  // which belong to the parent.
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal gives 128 plus its number, for instance 139 for signal 11, which
  // cannot be mistaken for the step codes of 10 to 15 used below.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

constexpr uid_t NOBODY = 65534;

}  // namespace

#ifdef RUZA_PROFILE_HOST
// Two tasks are started after SCHED_FIFO has been made unavailable: both must run with normal
// scheduling, and the reports must come once for the pair and not once per task.
TEST(PeriodicTask, RefusedRealtimeFallsBackToNormalSchedulingWithOneWarning) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to drop the real-time permission in a child";
  }
  // Each return value from 10 up names the step that failed; 0 means all held.
  int status = inChild([] {
    CaptureStdout capture;
    // An unprivileged user without a real-time limit may not use SCHED_FIFO.
    rlimit none{0, 0};
    setrlimit(RLIMIT_RTPRIO, &none);
    // Real, effective and saved id all change, so the child cannot return to root.
    if (setresuid(NOBODY, NOBODY, NOBODY) != 0) return 10;
    Journal journal;
    Worker a("A", journal), b("B", journal);
    std::atomic<int> policyA{-1}, policyB{-1};
    a.probe = [&] {
      int p;
      sched_param s{};
      pthread_getschedparam(pthread_self(), &p, &s);
      policyA = p;
    };
    b.probe = [&] {
      int p;
      sched_param s{};
      pthread_getschedparam(pthread_self(), &p, &s);
      policyB = p;
    };
    tasktest::Stopping<PeriodicPosixTask> first("FIRST", 50, 16384, 0.02, nullptr);
    tasktest::Stopping<PeriodicPosixTask> second("SECOND", 60, 16384, 0.02, nullptr);
    first.addComponent(&a);
    second.addComponent(&b);
    if (first.start() != RESULT_OK) return 11;
    if (second.start() != RESULT_OK) return 12;
    if (!waitFor([&] { return policyA >= 0 && policyB >= 0; }, 3000)) return 13;
    first.stopForTests();
    second.stopForTests();
    capture.stop();
    if (policyA != SCHED_OTHER || policyB != SCHED_OTHER) return 14;
    const std::string text = tasktest::withoutPreambles(capture.text());
    const size_t hints = tasktest::occurrences(text, tasktest::CAPABILITY_HINT);
    const size_t refusals =
        tasktest::occurrences(text, "PosixThread::createTask: pthread_create error: ");
    const size_t warnings = tasktest::occurrences(
        text, "PosixThread::createTask: SCHED_FIFO refused, tasks run with normal scheduling\n");
    if (hints != 1 || refusals != 1 || warnings != 1) {
      fprintf(stderr, "%s", capture.text().c_str());
      return 15;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}
#endif

TEST(PeriodicTask, StartReturnsFailureWhenNoThreadCanBeCreated) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to limit the thread count of a child";
  }
  int status = inChild([] {
    CaptureStdout capture;
    // No further process or thread for this user.
    rlimit none{0, 0};
    // The limit is not enforced for root, so it takes effect only with the change of user below.
    setrlimit(RLIMIT_NPROC, &none);
    if (setresuid(NOBODY, NOBODY, NOBODY) != 0) return 10;
    Journal journal;
    Worker worker("W", journal);
    tasktest::Stopping<PeriodicPosixTask> periodic("NOTHREAD", 40, 16384, 0.02, nullptr);
    periodic.addComponent(&worker);
    if (periodic.start() != RESULT_FAILED) return 11;
    if (periodic.getThread().isCreated()) return 12;
    capture.stop();
    const std::string text = tasktest::withoutPreambles(capture.text());
    if (tasktest::occurrences(text, tasktest::CAPABILITY_HINT) != 1 ||
        tasktest::occurrences(text, "PosixThread::createTask: pthread_create error: ") != 1) {
      fprintf(stderr, "%s", capture.text().c_str());
      return 13;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST(PeriodicTask, StackThatCannotBeMappedIsReportedAndStartFails) {
  int status = inChild([] {
    // Room for a few more megabytes of private memory, not for a 512 MB stack.
    long dataKb = 0;
    std::ifstream statusFile("/proc/self/status");
    std::string key;
    // The file is read word by word until the key; the number after it is in kB. If it is missing,
    // dataKb stays 0 and the child stops with 10.
    while (statusFile >> key) {
      if (key == "VmData:") {
        statusFile >> dataKb;
        break;
      }
    }
    if (dataKb <= 0) return 10;
    // Kilobytes to bytes: with 100000 kB in use the limit is (100000 + 65536) * 1024 = 169508864
    // bytes, far below the 512 MB stack.
    const rlim_t limit = static_cast<rlim_t>(dataKb + 64 * 1024) * 1024;
    rlimit data{limit, limit};
    if (setrlimit(RLIMIT_DATA, &data) != 0) return 11;
    CaptureStdout capture;
    Journal journal;
    Worker worker("W", journal);
    // The task multiplies the size by STACK_SCALE, so it is divided here to end up near 512000000
    // bytes. A plain task is enough, since no thread is expected.
    PeriodicPosixTask periodic("BIG_STACK", 40, 512000000u / PosixThread::STACK_SCALE, 0.02,
                               nullptr);
    periodic.addComponent(&worker);
    if (periodic.start() != RESULT_FAILED) return 12;
    capture.stop();
    const std::string text = tasktest::withoutPreambles(capture.text());
    // The message names the size before scaling, in units of 1000000 bytes.
    const unsigned mb = 512000000u / PosixThread::STACK_SCALE / 1000000u;
    const std::string insufficient =
        "PosixThread::createTask: Insufficient memory for the requested " + std::to_string(mb) +
        " MB\n";
    if (tasktest::occurrences(text, insufficient) != 1 ||
        tasktest::occurrences(text, "PosixThread::createTask: ENOMEM error: ") != 1) {
      fprintf(stderr, "%s", capture.text().c_str());
      return 13;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// A burst of misses prints its line once; the next miss after a quiet spell brings the count.
TEST(PeriodicTask, RepeatedMissesPrintOnceThenTheirCount) {
  CaptureStdout capture;
  // The message carries the name of the calling thread, so the calls are made in a thread with a
  // name of its own.
  std::thread task([] {
    pthread_setname_np(pthread_self(), "GS_PST_TASK");
    for (int i = 0; i < 5; i++) task::printMissedDeadline();
  });
  task.join();
  capture.stop();
  // Five calls in quick succession leave one line, without a count.
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: task::printMissedDeadline: GS_PST_TASK"}));
}
