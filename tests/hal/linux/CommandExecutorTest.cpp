#include "hal/linux/CommandExecutor.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "framework/core/container/FIFO.h"
#include "framework/core/container/SimpleRingBuffer.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/RuzaProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls a non-blocking command until it ends; the last result of check.
ReturnCode checkUntilDone(CommandExecutor& executor, bool& bytesRead,
                          std::chrono::seconds deadline = std::chrono::seconds(10)) {
  auto end = Clock::now() + deadline;
  ReturnCode result = RESULT_OK;
  while (Clock::now() < end) {
    result = executor.check(bytesRead);
    if (executor.getCurrentState() != CommandExecutorState::PENDING) return result;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return result;
}

std::string ringText(SimpleRingBuffer& ring) {
  std::string text(ring.availableReadData(), '\0');
  ring.readBytes(reinterpret_cast<uint8_t*>(text.data()), text.size(), true);
  return text;
}

// 200 numbered lines, far more than a read buffer of 16 bytes.
const char* const MANY_LINES = "seq 1 200";

std::string expectedSeq(int last) {
  std::string text;
  for (int i = 1; i <= last; i++) text += std::to_string(i) + "\n";
  return text;
}

}  // namespace

TEST(CommandExecutor, ExecuteWithoutLoadAndLoadWhilePendingAreRefused) {
  CommandExecutor executor(64);
  EXPECT_EQ(executor.execute(), CommandExecutor::NO_COMMAND_LOADED);
  bool bytesRead = false;
  ASSERT_EQ(executor.load("sleep 0.2", false, false), RESULT_OK);
  EXPECT_EQ(executor.check(bytesRead), CommandExecutor::NO_COMMAND_LOADED);  // loaded, not running
  ASSERT_EQ(executor.execute(), RESULT_OK);
  EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::PENDING);
  EXPECT_EQ(executor.load("true", true, false), CommandExecutor::COMMAND_PENDING);
  EXPECT_EQ(executor.execute(), CommandExecutor::COMMAND_PENDING);
  // The pending command still runs and ends as it would have.
  EXPECT_EQ(checkUntilDone(executor, bytesRead), CommandExecutor::EXECUTION_FINISHED);
  EXPECT_FALSE(bytesRead);
  EXPECT_EQ(executor.check(bytesRead), CommandExecutor::NO_COMMAND_LOADED);
}

TEST(CommandExecutor, BlockingCommandPrintsEveryLineAndFillsBothSinks) {
  CommandExecutor executor(16);
  SimpleRingBuffer ring(4096, false);
  FIFO<uint16_t, 512> sizes;
  executor.setRingBuffer(&ring, &sizes);
  testsupport::CaptureStdout capture;
  ASSERT_EQ(executor.load("printf 'one\\ntwo\\n'", true, true), RESULT_OK);
  EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::COMMAND_LOADED);
  EXPECT_EQ(executor.execute(), RESULT_OK);
  EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::IDLE);
  auto lines = testsupport::logMessages(capture.text());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "printf 'one\\ntwo\\n' | one");
  EXPECT_EQ(lines[1], "printf 'one\\ntwo\\n' | two");
  EXPECT_EQ(ringText(ring), "one\ntwo\n");
  uint16_t size = 0;
  ASSERT_EQ(sizes.size(), 2u);
  sizes.retrieve(&size);
  EXPECT_EQ(size, 4);
}

TEST(CommandExecutor, BlockingLinesLongerThanTheBufferArriveInPiecesInOrder) {
  CommandExecutor executor(16);
  SimpleRingBuffer ring(8192, false);
  FIFO<uint16_t, 1024> sizes;
  executor.setRingBuffer(&ring, &sizes);
  ASSERT_EQ(executor.load("printf '%040d\\n' 7; seq 1 200", true, false), RESULT_OK);
  EXPECT_EQ(executor.execute(), RESULT_OK);
  std::string expected = std::string(39, '0') + "7\n" + expectedSeq(200);
  EXPECT_EQ(ringText(ring), expected);
  // 41 bytes in pieces of at most 15, then one piece per number.
  uint16_t size = 0;
  sizes.retrieve(&size);
  EXPECT_EQ(size, 15);
  EXPECT_EQ(sizes.size(), 2u + 200u);
}

TEST(CommandExecutor, FailingCommandsGiveTheirExitStatus) {
  struct Case {
    const char* command;
    bool blocking;
    int exitCode;
  };
  for (const Case& c : {Case{"exit 1", true, 1}, Case{"grep -q needle /dev/null", true, 1},
                        Case{"exit 3", false, 3}, Case{"no-such-command-here 2>/dev/null", true, 127}}) {
    SCOPED_TRACE(c.command);
    CommandExecutor executor(32);
    ASSERT_EQ(executor.load(c.command, c.blocking, false), RESULT_OK);
    ReturnCode result = executor.execute();
    if (!c.blocking) {
      ASSERT_EQ(result, RESULT_OK);
      bool bytesRead = false;
      result = checkUntilDone(executor, bytesRead);
    }
    EXPECT_EQ(result, RESULT_FAILED);
    EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::IDLE);
    EXPECT_EQ(executor.getLastError(), c.exitCode);
  }
}

TEST(CommandExecutor, SlowCommandIsPendingThenFinished) {
  CommandExecutor executor(64);
  // Waits until the test lets it go: nothing can be read before that.
  char fifoPath[] = "/tmp/cmdexec-XXXXXX";
  ASSERT_NE(mkdtemp(fifoPath), nullptr);
  std::string gate = std::string(fifoPath) + "/gate";
  ASSERT_EQ(executor.load("while [ ! -e " + gate + " ]; do sleep 0.01; done; echo done", false,
                          false),
            RESULT_OK);
  ASSERT_EQ(executor.execute(), RESULT_OK);
  bool bytesRead = false;
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(executor.check(bytesRead), RESULT_OK);
  }
  EXPECT_FALSE(bytesRead);
  EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::PENDING);
  FILE* file = fopen(gate.c_str(), "w");
  ASSERT_NE(file, nullptr);
  fclose(file);
  EXPECT_EQ(checkUntilDone(executor, bytesRead), CommandExecutor::EXECUTION_FINISHED);
  EXPECT_TRUE(bytesRead);
  EXPECT_STREQ(reinterpret_cast<const char*>(executor.getReadBuffer().data()), "done\n");
  remove(gate.c_str());
  rmdir(fifoPath);
}

// The command writes far more than one buffer and exits before the first check: everything
// must still arrive, in order, when the hang-up is seen.
TEST(CommandExecutor, OutputOfAnEndedCommandIsReadToTheEndBeforeClosing) {
  CommandExecutor executor(16);
  SimpleRingBuffer ring(8192, false);
  FIFO<uint16_t, 1024> sizes;
  executor.setRingBuffer(&ring, &sizes);
  testsupport::CaptureStdout capture;
  ASSERT_EQ(executor.load(MANY_LINES, false, true), RESULT_OK);
  ASSERT_EQ(executor.execute(), RESULT_OK);
  // Let the command end first.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  bool bytesRead = false;
  EXPECT_EQ(checkUntilDone(executor, bytesRead), CommandExecutor::EXECUTION_FINISHED);
  EXPECT_TRUE(bytesRead);
  std::string expected = expectedSeq(200);
  EXPECT_EQ(ringText(ring), expected);
  size_t total = 0;
  uint16_t size = 0;
  while (sizes.retrieve(&size) == RESULT_OK) {
    EXPECT_LE(size, 16);
    total += size;
  }
  EXPECT_EQ(total, expected.size());
  // Each piece is printed behind the command; together the pieces are the output.
  std::string printed;
  for (const std::string& line : testsupport::logMessages(capture.text())) {
    printed += line.rfind("seq 1 200 | ", 0) == 0 ? line.substr(12) : line;
  }
  std::string digits;
  for (char ch : expected) {
    if (ch != '\n') digits += ch;
  }
  EXPECT_EQ(printed, digits);
}

TEST(CommandExecutor, RunningOutputArrivesOneBufferPerCheck) {
  CommandExecutor executor(8);
  FIFO<uint16_t, 64> sizes;
  executor.setRingBuffer(nullptr, &sizes);
  // 20 bytes while the command is still running.
  ASSERT_EQ(executor.load("printf '0123456789abcdefghij'; sleep 0.3", false, false), RESULT_OK);
  ASSERT_EQ(executor.execute(), RESULT_OK);
  bool bytesRead = false;
  auto end = Clock::now() + std::chrono::seconds(5);
  while (sizes.size() < 3 && Clock::now() < end) {
    executor.check(bytesRead);
  }
  EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::PENDING);
  uint16_t size = 0;
  uint32_t total = 0;
  while (sizes.retrieve(&size) == RESULT_OK) {
    EXPECT_LE(size, 8);
    total += size;
  }
  EXPECT_EQ(total, 20u);
  EXPECT_EQ(checkUntilDone(executor, bytesRead), CommandExecutor::EXECUTION_FINISHED);
}

TEST(CommandExecutor, BlockingCheckIsAlwaysOk) {
  CommandExecutor executor(8);
  bool bytesRead = false;
  ASSERT_EQ(executor.load("true", true, false), RESULT_OK);
  EXPECT_EQ(executor.check(bytesRead), RESULT_OK);
  EXPECT_EQ(executor.execute(), RESULT_OK);
  EXPECT_EQ(executor.check(bytesRead), RESULT_OK);
  EXPECT_EQ(executor.execute(), CommandExecutor::NO_COMMAND_LOADED);
}

// A pipe that cannot be opened (no process may be started) keeps the command loaded and
// stores the system's real error number.
TEST(CommandExecutor, FailedStartKeepsTheCommandLoadedWithTheRealError) {
  CommandExecutor executor(8);
  ASSERT_EQ(executor.load("true", true, false), RESULT_OK);
  rlimit saved{};
  getrlimit(RLIMIT_NOFILE, &saved);
  rlimit none = saved;
  none.rlim_cur = 3;  // no descriptor left for the pipe
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  ReturnCode result = executor.execute();
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(result, RESULT_FAILED);
  EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::COMMAND_LOADED);
  // The system's own error number, reported as such.
  EXPECT_EQ(executor.getLastError(), EMFILE);
  EXPECT_EQ(executor.getLastFailure(), CommandExecutor::Failure::NOT_STARTED);
  testsupport::CaptureStdout capture;
  executor.reportLastFailure("Owner::run");
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()).back(),
            std::string("WARNING: Owner::run: System call failed with code ") +
                std::to_string(EMFILE) + ": " + strerror(EMFILE));
  EXPECT_EQ(executor.execute(), RESULT_OK);
}

// A command that closes its output but goes on running: check reaps it without waiting, and the
// command stays pending until it has really ended.
TEST(CommandExecutor, CheckNeverWaitsForACommandThatClosedItsOutput) {
  CommandExecutor executor(32);
  ASSERT_EQ(executor.load("exec >&-; sleep 0.5", false, false), RESULT_OK);
  ASSERT_EQ(executor.execute(), RESULT_OK);
  bool bytesRead = false;
  auto start = Clock::now();
  int checks = 0;
  ReturnCode result = RESULT_OK;
  while (executor.getCurrentState() == CommandExecutorState::PENDING &&
         Clock::now() - start < std::chrono::seconds(10)) {
    auto before = Clock::now();
    result = executor.check(bytesRead);
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
    checks++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(result, CommandExecutor::EXECUTION_FINISHED);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(400));
  EXPECT_GT(checks, 5);
}

// A blocking command past its time limit is stopped, with what it started, and reported.
TEST(CommandExecutor, ABlockingCommandPastItsLimitIsStopped) {
  CommandExecutor executor(32);
  ASSERT_EQ(executor.load("sleep 30", true, false, 200), RESULT_OK);
  auto start = Clock::now();
  EXPECT_EQ(executor.execute(), CommandExecutor::COMMAND_TIMED_OUT);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(executor.getCurrentState(), CommandExecutorState::IDLE);
  EXPECT_EQ(executor.getLastFailure(), CommandExecutor::Failure::TIMED_OUT);
  std::string printed;
  {
    testsupport::CaptureStdout capture;
    executor.reportLastFailure("Owner::run");
    printed = capture.text();
  }
  EXPECT_EQ(testsupport::logMessagesWithLevel(printed).back(),
            "WARNING: Owner::run: Command stopped after its time limit of 200 ms");
  // A program that is not there could not start: its real error number.
  ASSERT_EQ(executor.load("no-such-program-here", true, false), RESULT_OK);
  EXPECT_EQ(executor.execute(), RESULT_FAILED);
  EXPECT_EQ(executor.getLastFailure(), CommandExecutor::Failure::NOT_STARTED);
  // ENOENT, or EACCES where a folder on PATH may not be searched.
  EXPECT_TRUE(executor.getLastError() == ENOENT || executor.getLastError() == EACCES)
      << executor.getLastError();
}

// A script without its "#!" line is read by the shell, as it was when every command went
// through one.
TEST(CommandExecutor, AScriptWithoutItsInterpreterLineStillRuns) {
  testsupport::RunDirectory dir;
  std::string script = dir.path() + "/plain-script";
  {
    FILE* file = fopen(script.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("echo from the script\n", file);
    fclose(file);
  }
  chmod(script.c_str(), 0755);
  CommandExecutor executor(64);
  ASSERT_EQ(executor.load(script, true, false), RESULT_OK);
  EXPECT_EQ(executor.execute(), RESULT_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(executor.getReadBuffer().data()),
               "from the script\n");
  ASSERT_EQ(executor.load(script + " > " + dir.path() + "/out.txt", true, false), RESULT_OK);
  EXPECT_EQ(executor.execute(), RESULT_OK);
  std::ifstream in(dir.path() + "/out.txt");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "from the script");
}
