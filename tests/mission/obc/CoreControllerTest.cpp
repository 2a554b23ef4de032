/*
 * Tests the core controller's cyclic work and its ground command against a simulated board:
 * watchdog bytes, start-up event, version and time files, directory listings and the on-chip
 * monitor. Most tests prepare files or tool faults below the run root, call start(), and then
 * drive time by hand with cycles(n), so expectations are tied to cycle numbers instead of the wall
 * clock. Work on a mounted card begins only once a status file names one, which is why several
 * tests write that file or hold it back. The captured log grows through a whole test, so tests
 * with tables compare against a count or index taken before each row.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstring>
#include <atomic>
#include <filesystem>
#include <regex>
#include <fstream>

#include "framework/core/timemanager/SystemClock.h"
#include "framework/fdir/action/ActionMessage.h"
#include "mission/obc/GroundPath.h"
#include "tests/mission/obc/CoreControllerTestSupport.h"
#include "tests/mission/obc/HostilePaths.h"
#include "tests/support/FakeRealtimeClock.h"

namespace {

using testsupport::BoardRunRoot;

// A missing file gives an empty list, not an error, so callers check the number of lines.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Reads until nothing is left and so consumes the bytes: each call counts only what came since the
// last one. The descriptor must be non-blocking, or the last read() would wait for more as long as
// a writer has the pipe open.
size_t bytesIn(int fd) {
  char buf[64];
  size_t total = 0;
  ssize_t n = 0;
  while ((n = read(fd, buf, sizeof(buf))) > 0) total += static_cast<size_t>(n);
  return total;
}

// ---------------------------------------------------------------- watchdog

TEST_F(CoreControllerTest, WithoutTheFifoTheWatchdogIsNeverServiced) {
  start();
  // Twelve cycles contain two of the fifth cycles in which the watchdog is handled, yet the
  // message is there once, from the start.
  cycles(12);
  EXPECT_EQ(controller->watchdogDescriptor(), 0);
  EXPECT_EQ(root.count("INFO: Watchdog FIFO /tmp/watchdog-pipe does not exist, can't initiate "
                       "watchdog"),
            1U);
}

TEST_F(CoreControllerTest, ReaderThatComesLaterIsPickedUpAndGetsAByteEveryFifthCycle) {
  // The FIFO exists but has no reader, and a non-blocking open for writing fails in that case. The
  // descriptor tells this apart: -2 here, 0 when there is no FIFO.
  ASSERT_EQ(mkfifo(root.path("/tmp/watchdog-pipe").c_str(), 0644), 0);
  start();
  EXPECT_EQ(controller->watchdogDescriptor(), -2);
  EXPECT_EQ(root.count("INFO: kelu-watchdog not running. FIFO can not be opened"), 1U);
  cycles(5);  // retried in cycle 5, silently
  EXPECT_EQ(controller->watchdogDescriptor(), -2);
  // O_NONBLOCK lets this open return at once although no writer has the FIFO open yet. It is also
  // what allows bytesIn() to come back.
  int reader = open(root.path("/tmp/watchdog-pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  cycles(5);  // cycle 10 opens, writes nothing
  EXPECT_GT(controller->watchdogDescriptor(), 0);
  EXPECT_EQ(root.count("INFO: Opened /tmp/watchdog-pipe successfully"), 1U);
  EXPECT_EQ(bytesIn(reader), 0U);
  cycles(4);
  EXPECT_EQ(bytesIn(reader), 0U);
  cycles(1);  // cycle 15
  EXPECT_EQ(bytesIn(reader), 1U);
  // Cycles 20 and 25 write one byte each; the byte of cycle 15 has already been taken out by the
  // previous call.
  cycles(10);
  EXPECT_EQ(bytesIn(reader), 2U);

  // The reader goes away: the write fails, the process lives on; a new reader gets bytes.
  close(reader);
  // Cycle 30 writes into a pipe without a reader. That raises SIGPIPE, which ends a process by
  // default, so the signal has to be kept from doing so for EPIPE to show up as an error line.
  cycles(5);
  EXPECT_EQ(root.count(std::string("ERROR: Errors writing to watchdog FIFO, code ") +
                       std::to_string(EPIPE) + ": " + strerror(EPIPE)),
            1U);
  // A FIFO's write end works again as soon as a new reader has opened the pipe, so cycle 35
  // delivers its byte straight away.
  reader = open(root.path("/tmp/watchdog-pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  cycles(5);
  EXPECT_EQ(bytesIn(reader), 1U);
  close(reader);
}

TEST_F(CoreControllerTest, TheSimulatedWatchdogLogsEveryByte) {
  pid_t watchdog = fork();
  ASSERT_GE(watchdog, 0);
  if (watchdog == 0) {
    std::string program = std::string(RUZA_BINARY_DIR) + "/ruza-watchdog";
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl() failed. _exit() leaves without the parent's exit handlers and
    // buffered output, and keeps the child from running the rest of the tests.
    _exit(127);
  }
  // The FIFO is created before its reader has opened it, so its existence alone is not enough.
  // Starting too early would give the "not running" case of the test above.
  ASSERT_TRUE(eventually([&] { return root.board.exists("/tmp/watchdog-pipe"); }));
  // The reader says so once its end is open.
  ASSERT_TRUE(eventually([&] { return root.board.read("/sim/watchdog.log").find("started") !=
                                      std::string::npos; }));
  start();
  EXPECT_EQ(root.count("INFO: Opened watchdog FIFO successfully.."), 1U);
  // The FIFO was opened during the start here, so cycles 5 and 10 both write. With a late reader
  // the first of them would be spent on opening.
  cycles(10);
  auto bytes = [&] {
    size_t n = 0;
    for (const std::string& line : readLines(root.path("/sim/watchdog.log"))) {
      n += line.find("byte 0x61") != std::string::npos ? 1 : 0;
    }
    return n;
  };
  // The watchdog logs in its own process, so its lines can come a little after the cycles; hence
  // the wait instead of a plain comparison.
  EXPECT_TRUE(eventually([&] { return bytes() == 2; })) << bytes();
  kill(watchdog, SIGTERM);
  int status = 0;
  // Waiting for the child makes sure that its end of the pipe is closed before the next write, and
  // leaves no zombie behind.
  waitpid(watchdog, &status, 0);
  cycles(5);  // writing to a reader that has gone is an error line, not a dead process
  EXPECT_EQ(root.count(std::string("ERROR: Errors writing to watchdog FIFO, code ") +
                       std::to_string(EPIPE) + ": " + strerror(EPIPE)),
            1U);
}

// ---------------------------------------------------------------- start-up and events

TEST_F(CoreControllerTest, InitialisationRaisesRebootSwAndResetsTheAllocCounter) {
  // Has to come before start(), because the event is raised during initialisation.
  listenToAll();
  // A value other than 0 makes the reset visible: it is still 7 after the start and 0 after the
  // first cycle.
  ASSERT_EQ(BoardRunRoot::run("xsc_scratch write ALLOCERR 7").status, 0);
  start();
  EXPECT_EQ(core::CURRENT_CHIP.load(), 0);
  EXPECT_EQ(core::CURRENT_COPY.load(), 0);
  // The tools the start need not wait for run in the first cycle.
  EXPECT_EQ(BoardRunRoot::run("xsc_scratch read ALLOCERR").output, "ALLOCERR=7\n");
  EXPECT_FALSE(root.board.exists("/tmp/curr_copy.txt"));
  cycles(1);
  EXPECT_EQ(BoardRunRoot::run("xsc_scratch read ALLOCERR").output, "ALLOCERR=0\n");
  std::vector<EventMessage> events = routedEvents();
  ASSERT_EQ(events.size(), 1U);
  // Only the lower 24 bits of the event value are compared with the event's constant; the top byte
  // is masked out.
  EXPECT_EQ(events[0].readEvent() & 0xFFFFFF, CoreController::REBOOT_SW);
  EXPECT_EQ(events[0].readReporter(), objects::CORE_CONTROLLER);
  EXPECT_EQ(events[0].readParameter1(), 0U);
  EXPECT_EQ(events[0].readParameter2(), 0U);
  // The boot copy tool ran once and wrote its file.
  EXPECT_TRUE(root.board.exists("/tmp/curr_copy.txt"));
  EXPECT_NE(getenv("PATH"), nullptr);
  std::string path = getenv("PATH");
  // The suffix is 34 characters long: 19 for ":/home/root/scripts" and 15 for ":/usr/local/bin".
  // Whoever changes the folders has to change the number as well.
  EXPECT_EQ(path.substr(path.size() - 34), ":/home/root/scripts:/usr/local/bin");
  // The board's own bin folder comes first, so its tools win over programs of the same name on the
  // host.
  EXPECT_EQ(path.rfind(root.path("/bin") + ":", 0), 0U);
}

TEST_F(CoreControllerTest, AnUnsetPathStartsFromTheSystemDefault) {
  build();
  // Copied into a string because the pointer from getenv() need not survive the changes to the
  // environment that follow.
  std::string saved = getenv("PATH");
  unsetenv("PATH");
  controller->initialize();
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  // Put back before the checks, so that a failing one cannot leave the process without its PATH.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_NE(path.find("/bin"), std::string::npos);
  // An empty entry in PATH, at the start or between two colons, means the current folder.
  // Appending to an unset PATH without care would create one.
  EXPECT_NE(path[0], ':');
  EXPECT_EQ(path.find("::"), std::string::npos);
}

// ---------------------------------------------------------------- mounted-card work

TEST_F(CoreControllerTest, MountedCardWorkWaitsForALateStatusFileAndUsesThePreferredCard) {
  ASSERT_EQ(BoardRunRoot::run("xsc_scratch write PREFSD 1").status, 0);
  ASSERT_EQ(BoardRunRoot::run("q7hw sd set 1 on").status, 0);
  ASSERT_EQ(BoardRunRoot::run("mount " + root.path("/dev/mmcblk1p1") + " " +
                              root.path("/mnt/sd1"))
                .status,
            0);
  // The set-up's status file fails: no card counts as mounted until the test writes one.
  root.board.setFaults("q7hw", "exit=1\n");
  start();
  cycles(3);
  // Card 1 is mounted, but no status file says so, and the work waits for that file instead of
  // falling back to card 0.
  EXPECT_FALSE(root.board.exists("/mnt/sd1/conf/version.txt"));
  root.board.setFaults("q7hw", "");
  writeStatusFile();
  // The failed rewrite may still be running in the background on a loaded machine: the work
  // comes with the first step after it has ended.
  ASSERT_TRUE(eventually([&] {
    cycles(1);
    return root.board.exists("/mnt/sd1/conf/version.txt");
  }));
  std::vector<std::string> lines = readLines(root.path("/mnt/sd1/conf/version.txt"));
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "RUZA: v1.12.1");
  EXPECT_EQ(lines[1].rfind("VOLN: v5.0.0", 0), 0U);
  // "VOLN: v" takes 7 characters, which leaves at most 15 for the version text after it.
  EXPECT_LE(lines[1].size(), 7U + 15U);
  EXPECT_EQ(lines[2].rfind("System: Linux ", 0), 0U);
  // Card 0 is mounted as well, yet nothing may be written there while card 1 is preferred.
  EXPECT_FALSE(root.board.exists("/mnt/sd0/conf"));
  EXPECT_EQ(root.count("INFO: Writing version file " + root.path("/mnt/sd1/conf/version.txt") +
                       ".."),
            1U);
  // Once only.
  std::filesystem::remove(root.path("/mnt/sd1/conf/version.txt"));
  // The file was deleted, so it would come back if the work ran again in a later cycle.
  cycles(2);
  EXPECT_FALSE(root.board.exists("/mnt/sd1/conf/version.txt"));
}

TEST_F(CoreControllerTest, ASlowStatusUpdateOnlyDelaysTheMountedCardWork) {
  writeStatusFile();
  // The set-up's own rewrite of the status file is still running when the task starts: the
  // mounted card is not lost, its files come once the set-up has read the new file.
  root.board.setFaults("q7hw", "delay_ms=200\n");
  start();
  ASSERT_TRUE(finishSetUp());
  // The three lines and the single message together show that the slow update neither lost the
  // work nor made it run twice.
  EXPECT_EQ(readLines(root.path("/mnt/sd0/conf/version.txt")).size(), 3U);
  EXPECT_TRUE(root.board.exists("/mnt/sd0/conf/reboot.txt"));
  EXPECT_EQ(root.count("INFO: Writing version file " + root.path("/mnt/sd0/conf/version.txt") +
                       ".."),
            1U);
}

TEST_F(CoreControllerTest, VersionFileCases) {
  writeStatusFile();
  start();
  ASSERT_TRUE(finishSetUp());
  std::string path = root.path("/mnt/sd0/conf/version.txt");
  // The expected lines are taken from a real run, because the system line depends on the machine
  // the test runs on.
  std::vector<std::string> current = readLines(path);
  ASSERT_EQ(current.size(), 3U);
  controller.reset();
  struct Case {
    std::string contents;
    std::vector<std::string> messages;
    bool rewritten;
  };
  // A file has to have exactly three lines, so two, none and four are all called invalid. With
  // three lines they are compared one by one, and only the one that differs is reported before the
  // rewrite.
  const Case cases[] = {
      {current[0] + "\n" + current[1] + "\n" + current[2] + "\n", {}, false},
      // Empty or short, as a write cut short leaves it: rewritten.
      {current[0] + "\n" + current[1] + "\n",
       {"WARNING: Invalid version file! Rewriting it..",
        "INFO: Rewriting version.txt file with updated versions.."},
       true},
      {"",
       {"WARNING: Invalid version file! Rewriting it..",
        "INFO: Rewriting version.txt file with updated versions.."},
       true},
      {current[0] + "\n" + current[1] + "\nSystem: Other 1.0\n",
       {"INFO: System version changed", "INFO: Old: System: Other 1.0",
        "INFO: New: " + current[2],
        "INFO: Rewriting version.txt file with updated versions.."},
       true},
      {"RUZA: v1.0.0\n" + current[1] + "\n" + current[2] + "\n",
       {"INFO: RUZA version changed", "INFO: From RUZA: v1.0.0 to RUZA: v1.12.1",
        "INFO: Rewriting version.txt file with updated versions.."},
       true},
      {current[0] + "\n" + current[1] + "\n" + current[2] + "\nextra\n",
       {"WARNING: Invalid version file! Rewriting it..",
        "INFO: Rewriting version.txt file with updated versions.."},
       true},
  };
  for (const Case& c : cases) {
    // Written while no controller exists, so the next start finds it as the file of an earlier
    // run.
    root.board.write("/mnt/sd0/conf/version.txt", c.contents);
    size_t before = root.log().size();
    start();
    ASSERT_TRUE(finishSetUp()) << c.contents;
    std::vector<std::string> log = root.log();
    std::vector<std::string> messages;
    for (size_t i = before; i < log.size(); i++) {
      // "INFO: " is six characters long, so position 6 means directly after the level. The lines
      // with the old and new system text do not contain "version" and need these extra tests.
      if (log[i].find("version") != std::string::npos || log[i].find("Old: ") == 6 ||
          log[i].find("New: ") == 6 || log[i].find("From ") == 6) {
        messages.push_back(log[i]);
      }
    }
    EXPECT_EQ(messages, c.messages) << c.contents;
    // A matching file must be left untouched; any other has to end up as exactly the three current
    // lines.
    EXPECT_EQ(root.board.read("/mnt/sd0/conf/version.txt"),
              c.rewritten ? current[0] + "\n" + current[1] + "\n" + current[2] + "\n"
                          : c.contents);
    controller.reset();
  }
}

// ---------------------------------------------------------------- time file

timespec& fakeNow = testsupport::FakeRealtimeClock::now;

TEST_F(CoreControllerTest, TimeFileSetsTheClockOnlyFromAWellFormedNumber) {
  // Replaces the real-time clock for the length of the test, so the host's clock is neither read
  // nor set.
  testsupport::FakeRealtimeClock clock;
  writeStatusFile();
  struct Case {
    const char* contents;
    time_t expected;  // clock afterwards, from 1700000000
    bool printed;
  };
  // The number has to be complete: trailing characters, a value too large, a minus sign, another
  // label or an empty file all leave the clock alone. 60 seconds after the epoch is 00:01:00, the
  // time in the message.
  const Case cases[] = {
      {"UNIX SECONDS: 60\n", 60, true},
      {"UNIX SECONDS: 12x\n", 1700000000, false},
      {"UNIX SECONDS: 123456789012345678901234567890\n", 1700000000, false},
      {"UNIX SECONDS: -5\n", 1700000000, false},
      {"UNIX SECOND: 60\n", 1700000000, false},
      {"", 1700000000, false},
  };
  for (const Case& c : cases) {
    // Set again in each row, since the first one leaves the clock at 60.
    fakeNow = {1700000000, 0};
    root.board.write("/mnt/sd0/conf/time.txt", c.contents);
    size_t before = root.count("INFO: Setting system time from time files: Thu Jan  1 00:01:00 "
                               "1970 GMT");
    start();
    ASSERT_TRUE(finishSetUp()) << c.contents;
    EXPECT_EQ(fakeNow.tv_sec, c.expected) << c.contents;
    EXPECT_EQ(root.count("INFO: Setting system time from time files: Thu Jan  1 00:01:00 1970 "
                         "GMT") - before,
              c.printed ? 1U : 0U)
        << c.contents;
    controller.reset();
  }
}

TEST_F(CoreControllerTest, AGpsFixKeepsTheTimeFileFromSettingASaneClock) {
  testsupport::FakeRealtimeClock clock;
  fakeNow = {1700000000, 0};
  root.board.write("/mnt/sd0/conf/time.txt", "UNIX SECONDS: 60\n");
  // Without a status file the work on the card cannot start, which gives the fix time to arrive
  // before time.txt is read.
  root.board.setFaults("q7hw", "exit=1\n");
  start();  // no status file yet: the mounted-card work waits
  EventMessage fix(CoreController::GPS_FIX_CHANGE, 0x44130045, 1, 3);
  // The fix has to be known before the status file appears; otherwise the work would set the clock
  // from the file, back to 60.
  ASSERT_EQ(sendMessageToQueue(eventManager.getEventQueueId(), &fix), RESULT_OK);
  routedEvents();
  root.board.setFaults("q7hw", "");
  writeStatusFile();
  // The set-up tries its status command again and goes on; the work follows on this run's file.
  ASSERT_TRUE(finishSetUp());
  cycles(1);
  EXPECT_EQ(fakeNow.tv_sec, 1700000000);
  // Proves that the work on the card did run, so the unchanged clock is due to the fix and not to
  // work that never came.
  EXPECT_TRUE(root.board.exists("/mnt/sd0/conf/version.txt"));
}

TEST_F(CoreControllerTest, TimeFileIsWrittenEveryTenthCycle) {
  testsupport::FakeRealtimeClock clock;
  fakeNow = {1700000000, 0};
  writeStatusFile();
  start();
  ASSERT_TRUE(finishSetUp());  // the folder of the file is made by the mounted-card work
  // Up to the next tenth cycle, then a whole period of ten.
  std::filesystem::remove(root.path("/mnt/sd0/conf/time.txt"));
  // Runs up to the cycle just before a multiple of ten. After 13 cycles this is 9 - 3 = 6 more,
  // giving 19; after 19 it is none.
  cycles(9 - cyclesRun % 10);
  EXPECT_FALSE(root.board.exists("/mnt/sd0/conf/time.txt"));
  cycles(1);
  EXPECT_EQ(cyclesRun % 10, 0);
  EXPECT_EQ(root.board.read("/mnt/sd0/conf/time.txt"), "UNIX SECONDS: 1700000000\n");
  std::filesystem::remove(root.path("/mnt/sd0/conf/time.txt"));
  // Nine cycles without a file and then one with it show that the period is exactly ten, not just
  // that some tenth cycle writes.
  cycles(9);
  EXPECT_FALSE(root.board.exists("/mnt/sd0/conf/time.txt"));
  cycles(1);
  EXPECT_EQ(root.board.read("/mnt/sd0/conf/time.txt"), "UNIX SECONDS: 1700000000\n");
}

// A time file that cannot be written, every fourth second for as long as it lasts, prints its
// line once (the count follows once the failure has ended).
TEST_F(CoreControllerTest, AnUnwritableTimeFileIsReportedOnce) {
  writeStatusFile();
  start();
  ASSERT_TRUE(finishSetUp());
  // Without write permission on the folder no file can be created or renamed in it.
  ASSERT_EQ(chmod(root.path("/mnt/sd0/conf").c_str(), 0555), 0);
  // Any 35 cycles in a row contain at least three multiples of ten, so the write fails several
  // times while the line is printed once.
  cycles(35);
  // Given back before the checks and the skip below, so that the run folder can be cleaned up
  // whichever way the test ends.
  chmod(root.path("/mnt/sd0/conf").c_str(), 0755);
  // Permission bits do not stop root, so the failure cannot be produced under that user.
  if (geteuid() == 0) GTEST_SKIP() << "root writes anyway";
  EXPECT_EQ(root.count("ERROR: CoreController::timeFileHandler: Error opening time file: "
                       "Permission denied"),
            1U);
}

// A cycle longer than its task's period says how much of it went to the cards, so a missed
// deadline caused by a slow card can be told from one of the controller's own. The first cycle
// runs a board tool, far longer than a 1 ms period.
TEST_F(CoreControllerTest, ACycleOverItsPeriodSaysHowMuchTheCardsTook) {
  writeStatusFile();
  start();
  PeriodicTaskIF* fast =
      TaskFactory::singleton()->newPeriodicTask("CORE_FAST", 60, 16384, 0.001, nullptr);
  // The cycle time is measured against the period of the owning task, here 0.001 s, so that one
  // tool call is enough to exceed it.
  controller->setOwningTask(fast);
  cycles(1);
  std::vector<std::string> lines;
  for (const std::string& line : root.log()) {
    if (line.find("CoreController::runControlCycle: ") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1U);
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[0], match,
                               std::regex("WARNING: CoreController::runControlCycle: Cycle took "
                                          "([0-9]+) ms, ([0-9]+) ms of it on the SD cards")))
      << lines[0];
  EXPECT_GE(std::stoul(match[1].str()), 1U);
  EXPECT_LE(std::stoul(match[2].str()), std::stoul(match[1].str()));
  // At least half of the cycle has to be put down to the cards: 20 ms out of 40 passes, 19 does
  // not.
  EXPECT_GE(2 * std::stoul(match[2].str()), std::stoul(match[1].str()));
  // The controller has been given the task's pointer, so it has to go before the task does.
  controller.reset();
  delete fast;
}

// ---------------------------------------------------------------- action 0

std::vector<uint8_t> listData(uint8_t a, uint8_t r, const std::string& dir,
                              const std::string& target, bool endZero = true) {
  // Layout of the command data: two option bytes, the folder, a zero, the target, a zero. For
  // "/tmp" and "/tmp/ls.txt" that is 2 + 4 + 1 + 11 + 1 = 19 bytes.
  std::vector<uint8_t> data{a, r};
  data.insert(data.end(), dir.begin(), dir.end());
  data.push_back(0);
  data.insert(data.end(), target.begin(), target.end());
  if (endZero) data.push_back(0);
  return data;
}

TEST_F(CoreControllerTest, ListingRunsNoShellAndStaysInTheRunRoot) {
  start();
  ASSERT_TRUE(finishSetUp());
  // Clears what the set-up called, so that the check for an empty call log further down speaks for
  // the listings alone.
  root.board.clearCalls();
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
  QueueId from = commander->getQueueId();
  struct Case {
    std::vector<uint8_t> data;
    ReturnCode result;
    bool failureReported;
  };
  // Two option bytes and 17 characters with no zero at all, so the folder cannot be told from the
  // target. The data is as long as a valid command, which shows that the length alone does not
  // decide.
  std::vector<uint8_t> noZero{1, 0};
  for (char c : std::string("/tmp/abcdefghijkl")) noZero.push_back(static_cast<uint8_t>(c));
  const ReturnCode refused = FilesystemHelper::PATH_NOT_ALLOWED;
  std::filesystem::create_directories(root.path("/tmp/adir"));
  // There are three ways out: a finished listing and malformed data are answered by the return
  // value alone, while a refused path returns RESULT_OK and sends its code in a failure message.
  const Case cases[] = {
      {listData(1, 0, "/tmp", "/tmp/ls.txt"), HasActionsIF::EXECUTION_COMPLETE, false},
      {listData(0, 1, "/mnt/sd0", "/mnt/sd0/ls.txt"), HasActionsIF::EXECUTION_COMPLETE, false},
      // Refused paths complete the action as failed, with the path's code.
      {listData(0, 0, "-R", "/tmp/ls4.txt"), refused, true},
      {listData(0, 0, "/tmp/ls.txt", "/tmp/ls5.txt"), refused, true},  // no folder
      {listData(0, 0, "/tmp", "/tmp/."), refused, true},      // the root itself
      {listData(0, 0, "/tmp", "/tmp/adir"), refused, true},   // a folder, no file
      {listData(0, 0, "/tmp/missing", "/tmp/ls6.txt"), refused, true},
      {listData(0, 0, "", "/tmp/abcdefghijkl.txt"), refused, true},
      {noZero, CoreController::INVALID_ACTION_PARAMETERS, false},
      {std::vector<uint8_t>(13, 'a'), CoreController::INVALID_ACTION_PARAMETERS, false},
  };
  for (const Case& c : cases) {
    // Skips the two option bytes to show only the paths on failure; min() keeps the start inside
    // the data should a row be shorter than that.
    std::string shown(c.data.begin() + std::min<size_t>(2, c.data.size()), c.data.end());
    bool isRefusal = c.result == refused;
    EXPECT_EQ(controller->executeActionCommand(CoreController::LIST_DIRECTORY_INTO_FILE, from,
                                               c.data.data(), c.data.size()),
              isRefusal ? RESULT_OK : c.result)
        << shown;
    CommandMessage reply;
    bool replied = commander->receiveMessage(&reply) == RESULT_OK;
    // Checked in both directions: the other outcomes must leave the commander's queue empty, which
    // also keeps a stray reply from being read in the next row.
    EXPECT_EQ(replied, c.failureReported) << shown;
    if (replied && isRefusal) {
      EXPECT_EQ(reply.getCommandId(), ActionMessage::ACTION_REPLY_COMPLETION_FAILURE) << shown;
      EXPECT_EQ(ActionMessage::getReturnCode(&reply), refused) << shown;
    }
  }
  // This row has 1 as its first option byte, and its listing contains the folder's own "." entry.
  EXPECT_NE(root.board.read("/tmp/ls.txt").find(" .\n"), std::string::npos)
      << root.board.read("/tmp/ls.txt");
  EXPECT_NE(root.board.read("/mnt/sd0/ls.txt").find("conf"), std::string::npos);
  EXPECT_FALSE(root.board.exists("/tmp/ls5.txt"));
  EXPECT_FALSE(root.board.exists("/tmp/ls6.txt"));
  EXPECT_TRUE(root.board.calls().empty());  // no reboot, nothing of the board ran
  // Listing is action 0; an unknown number is turned down before its data matters, so a null
  // pointer of length 0 will do here.
  EXPECT_EQ(controller->executeActionCommand(1, from, nullptr, 0), CoreController::UNKNOWN_ACTION);
  QueueFactory::singleton()->destroyMessageQueue(commander);
}

// Every hostile path, as the listed folder and as the target, is refused with the path code and
// one line, and nothing below the run root changes.
TEST_F(CoreControllerTest, ListingRefusesEveryHostilePath) {
  start();
  ASSERT_TRUE(finishSetUp());
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
  std::vector<hostile::Path> table = hostile::paths(root.board);
  // Taken after the set-up has ended, so that its own files are part of the picture and do not
  // count as a change.
  auto before = hostile::snapshot(root.board);
  for (const hostile::Path& p : table) {
    for (bool asTarget : {false, true}) {
      SCOPED_TRACE(std::string(p.name) + (asTarget ? " as target" : " as folder"));
      // The other of the two paths is a good one in either case, so a refusal can come only from
      // the path under test.
      std::vector<uint8_t> data = asTarget ? listData(0, 1, "/mnt/sd0", p.path)
                                           : listData(0, 1, p.path, "/tmp/listing.txt");
      // Counted in the raw output: a long line reaches the capture in pieces.
      auto lineCount = [&] { return root.mentions("refused: ") + root.mentions(" not mounted"); };
      size_t lines = lineCount();
      // This one path is refused for another reason: card 1 is not mounted, so the card's code is
      // expected instead of the path's.
      ReturnCode expected = p.path == "/mnt/sd1/x.txt" ? FilesystemHelper::SD_CARD_NOT_MOUNTED
                                                        : FilesystemHelper::PATH_NOT_ALLOWED;
      EXPECT_EQ(controller->executeActionCommand(CoreController::LIST_DIRECTORY_INTO_FILE,
                                                 commander->getQueueId(), data.data(),
                                                 data.size()),
                RESULT_OK);
      // Compared after each call, so a path that is refused silently or reported twice fails in
      // its own row.
      EXPECT_EQ(lineCount(), lines + 1);
      CommandMessage reply;
      ASSERT_EQ(commander->receiveMessage(&reply), RESULT_OK);
      EXPECT_EQ(reply.getCommandId(), ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
      EXPECT_EQ(ActionMessage::getReturnCode(&reply), expected);
    }
  }
  EXPECT_EQ(hostile::snapshot(root.board), before);
  // A relative name, so it looks in the working folder of the test process, which the snapshot of
  // the run root does not cover.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  QueueFactory::singleton()->destroyMessageQueue(commander);
}

// A listing that does not end within its limit (a folder of a slow file system, here a stopped
// program standing in for ls) is stopped and reported; the task goes on.
TEST_F(CoreControllerTest, AListingPastItsLimitIsStoppedAndReported) {
  start();
  ASSERT_TRUE(finishSetUp());
  std::string slow = root.board.toolDir() + "/ls";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before it is made executable and run.
  std::ofstream(slow) << "#!/bin/sh\nsleep 30\n";
  chmod(slow.c_str(), 0755);
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
  auto startTime = std::chrono::steady_clock::now();
  std::vector<uint8_t> data = listData(0, 0, "/tmp", "/tmp/ls.txt");
  EXPECT_EQ(controller->executeActionCommand(CoreController::LIST_DIRECTORY_INTO_FILE,
                                             commander->getQueueId(), data.data(), data.size()),
            RESULT_OK);
  auto took = std::chrono::steady_clock::now() - startTime;
  // The upper bound lies far below the script's 30 seconds, which proves that the program was
  // stopped and not waited for. The lower one shows that it was given its full limit.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_GE(took, std::chrono::milliseconds(CoreController::LISTING_LIMIT_MS));
  CommandMessage reply;
  EXPECT_EQ(commander->receiveMessage(&reply), RESULT_OK);  // the failure's completion report
  EXPECT_EQ(root.count("WARNING: CoreController::actionListDirectoryIntoFile: Listing stopped "
                       "after its time limit of 1500 ms"),
            1u);
  // Removed again so that the board's tool folder no longer hides the real ls.
  std::filesystem::remove(slow);
  QueueFactory::singleton()->destroyMessageQueue(commander);
}

// ---------------------------------------------------------------- on-chip monitor

struct XadcFiles {
  // The texts go into the monitor files as they stand, with a line break added, so a row can also
  // hold values that are no numbers.
  const char* tempRaw;
  const char* tempOffset;  // nullptr: file missing
  const char* tempScale;
  const char* vccintRaw;
  const char* vccintScale;
};

// A monitor file missing every cycle prints its line once (then a count once it is back); the
// files are kept open between cycles and a file replaced under the reader is opened again.
TEST_F(CoreControllerTest, XadcFilesAreKeptOpenAndAMissingOneWarnsOnce) {
  start();
  const std::string dir = "/sys/bus/iio/devices/iio:device1/";
  std::filesystem::remove(root.path(dir + "in_temp0_raw"));
  // Five reads in a row fail in the same way, and the warning may appear only for the first of
  // them.
  for (int i = 0; i < 5; i++) controller->readXadcIntoHkSet();
  EXPECT_EQ(root.count("WARNING: Xadc::readValFromFile: Failed to open file " +
                       root.path(dir + "in_temp0_raw")),
            1U);
  // The temperature is (raw + offset) * scale / 1000, so these three files give 1.0, and 2.0 once
  // the raw value is 2000.
  root.board.write(dir + "in_temp0_raw", "1000\n");
  root.board.write(dir + "in_temp0_offset", "0\n");
  root.board.write(dir + "in_temp0_scale", "1\n");
  controller->readXadcIntoHkSet();
  // Replaced by a new file: the kept descriptor of the old one is dropped.
  std::filesystem::remove(root.path(dir + "in_temp0_raw"));
  root.board.write(dir + "in_temp0_raw", "2000\n");
  controller->readXadcIntoHkSet();
  core::HkSet view(objects::CORE_CONTROLLER);
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_TRUE(view.temperature.isDataValid());
  // Reading on from the old descriptor would give 1.0 here, as a deleted file lives on while it is
  // open.
  EXPECT_FLOAT_EQ(view.temperature.value, 2.0f);
  view.commit();
}

TEST_F(CoreControllerTest, XadcValuesAndValidity) {
  start();
  const std::string dir = "/sys/bus/iio/devices/iio:device1/";
  // Stays the same for all rows: 1365 * 0.732421875 = 999.755859375. It shows that bad files for
  // the other values do not affect this one.
  root.board.write(dir + "in_voltage3_vccpint_raw", "1365\n");
  root.board.write(dir + "in_voltage3_vccpint_scale", "0.732421875\n");
  struct Case {
    XadcFiles files;
    bool temperatureValid;
    float temperature;
    bool plValid;
    float pl;
  };
  // Row one: (300 - 100) * 500 / 1000 = 100, and 999.9 is read as 999, so 999 * 0.5 = 499.5. Row
  // three: the first 14 characters of the raw text are twelve zeros and 42, hence 0.042. Row five:
  // (2503 - 2219) * 123.040771 / 1000 = 34.94358.
  const Case cases[] = {
      {{"300", "-100", "500", "999.9", "0.5"}, true, 100.0f, true, 499.5f},
      {{"300", nullptr, "500", "999.9", "0.5"}, false, 100.0f, true, 499.5f},
      // Only the first 14 characters count.
      {{"0000000000004299", "0", "1", "12345678901234567", "1"}, true, 0.042f, true,
       12345678901234.0f},
      {{"abc", "0", "1", "garbage", "1"}, false, 0.042f, false, 12345678901234.0f},
      {{"2503", "-2219", "123.040771", "1366", "0.732421875"}, true, 34.94358f, true,
       1000.48828f},
  };
  for (const Case& c : cases) {
    root.board.write(dir + "in_temp0_raw", std::string(c.files.tempRaw) + "\n");
    // Always deleted first, so that a row without an offset does not find the one from the row
    // before.
    std::filesystem::remove(root.path(dir + "in_temp0_offset"));
    if (c.files.tempOffset != nullptr) {
      root.board.write(dir + "in_temp0_offset", std::string(c.files.tempOffset) + "\n");
    }
    root.board.write(dir + "in_temp0_scale", std::string(c.files.tempScale) + "\n");
    root.board.write(dir + "in_voltage0_vccint_raw", std::string(c.files.vccintRaw) + "\n");
    root.board.write(dir + "in_voltage0_vccint_scale", std::string(c.files.vccintScale) + "\n");
    controller->readXadcIntoHkSet();
    core::HkSet view(objects::CORE_CONTROLLER);
    ASSERT_EQ(view.read(), RESULT_OK);
    EXPECT_EQ(view.temperature.isDataValid(), c.temperatureValid) << c.files.tempRaw;
    // An invalid reading keeps the last good value and only clears the valid flag. Rows two and
    // four therefore expect the numbers of the row before them, and the order of the table
    // matters.
    EXPECT_FLOAT_EQ(view.temperature.value, c.temperature) << c.files.tempRaw;
    EXPECT_TRUE(view.psVoltage.isDataValid());
    EXPECT_FLOAT_EQ(view.psVoltage.value, 1365.0f * 0.732421875f);
    EXPECT_EQ(view.plVoltage.isDataValid(), c.plValid) << c.files.vccintRaw;
    EXPECT_FLOAT_EQ(view.plVoltage.value, c.pl) << c.files.vccintRaw;
    view.commit();
  }
  EXPECT_EQ(root.count("WARNING: Xadc::readValFromFile: Failed to open file " +
                       root.path(dir + "in_temp0_offset")),
            1U);
}

TEST_F(CoreControllerTest, XadcReadSkipsTheCycleWhileThePoolIsHeldElsewhere) {
  start();
  const std::string dir = "/sys/bus/iio/devices/iio:device1/";
  for (const char* name : {"in_temp0_raw", "in_temp0_offset", "in_temp0_scale",
                           "in_voltage0_vccint_raw", "in_voltage0_vccint_scale",
                           "in_voltage3_vccpint_raw", "in_voltage3_vccpint_scale"}) {
    // With 2 in every file the result is easy to follow: (2 + 2) * 2 / 1000 = 0.008, the value
    // expected after the lock has gone.
    root.board.write(dir + name, "2\n");
  }
  // Another task holds the pool for longer than the 20 ms the read waits.
  std::atomic<bool> held{false};
  std::thread holderTask([&] {
    core::HkSet holder(objects::CORE_CONTROLLER);
    if (holder.lockOwnerPool(LockWaitMode::WAIT_FOREVER, 0) != RESULT_OK) return;
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.unlockOwnerPool();
  });
  // Waits until the other thread really has the lock; reading earlier could succeed and the test
  // would prove nothing.
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  auto begin = std::chrono::steady_clock::now();
  controller->readXadcIntoHkSet();
  auto took = std::chrono::steady_clock::now() - begin;
  holderTask.join();
  // A little under the 20 ms wait, to allow for timer tolerance. A read that gave up at once would
  // fail here.
  EXPECT_GE(took, std::chrono::milliseconds(15));
  EXPECT_LT(took, std::chrono::seconds(2));
  core::HkSet view(objects::CORE_CONTROLLER);
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_FALSE(view.temperature.isDataValid());  // untouched: the pool entries start invalid
  EXPECT_FLOAT_EQ(view.temperature.value, 0.0f);
  view.commit();
  // The skipped cycle leaves nothing behind: the next read takes the lock and fills the set as
  // usual.
  controller->readXadcIntoHkSet();
  ASSERT_EQ(view.read(), RESULT_OK);
  EXPECT_TRUE(view.temperature.isDataValid());
  EXPECT_FLOAT_EQ(view.temperature.value, 4.0f * 2.0f / 1000.0f);
  view.commit();
}

TEST_F(CoreControllerTest, HkSetIsSubscribedDisabledAndPrints) {
  start();
  // The set is registered under id 5; asking for the neighbouring id 4 shows that not just any
  // number gives a handle.
  EXPECT_NE(controller->getDataSetHandle(Sid(objects::CORE_CONTROLLER, 5)), nullptr);
  EXPECT_EQ(controller->getDataSetHandle(Sid(objects::CORE_CONTROLLER, 4)), nullptr);
  // Thirty cycles leave time for a periodic report to come, so an empty queue means that reporting
  // is really off.
  cycles(30);
  EXPECT_TRUE(hkService.drain().empty());  // reporting starts disabled
  core::HkSet view(objects::CORE_CONTROLLER);
  ASSERT_EQ(view.read(), RESULT_OK);
  view.printSet();
  view.commit();
  // Looks at the last line of the log, so nothing may be printed between printSet() and this
  // check.
  EXPECT_EQ(root.log().back().rfind("INFO: HkSet::printSet: PL voltage: ", 0), 0U);
}

}  // namespace
