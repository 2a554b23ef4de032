/*
 * Exercises the file system handler in two ways: as a live thread beside the core controller and
 * SD card manager, and as a plain object whose file operations are called directly. In the thread
 * cases passHook runs on the handler's own thread and hands counts and times to the test through
 * the atomics, while the test polls with eventually. Card set-up comes first, then launch, and
 * stop joins the thread before final values are compared. The operation cases need a status file
 * that shows card 0 mounted, then compare the return code with what is left on disk and in the
 * captured output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <thread>

#include "mission/obc/FileSystemHandler.h"
#include "mission/obc/SdCardManager.h"
#include "mission/obc/scratchApi.h"
#include "mission/startup/objectIds.h"
#include "mission/obc/GroundPath.h"
#include "tests/mission/obc/CoreControllerTestSupport.h"
#include "tests/mission/obc/HostilePaths.h"

namespace {

using testsupport::BoardRunRoot;
namespace fs = std::filesystem;

// Matched as a whole log line with its level, so a changed word or level in the handler makes the
// count zero.
constexpr const char* INCONSISTENT =
    "WARNING: FileSystemHandler::performOperation: Inconsistent state detected";
constexpr const char* SANITIZATION_FAILED_LINE =
    "ERROR: FileSystemHandler::fileSystemCheckup: Sanitization failed";

// Pass counter value at which passHook throws. The counter is a uint8_t, so -1 matches no pass and
// means disarmed.
std::atomic<int> throwAtPass{-1};
// Counts from the start of the process; no case resets it, so the exact counts below need a
// process with one handler run.
std::atomic<int> passesSeen{0};
std::atomic<int64_t> lastPassNs{0};
// Zero means not measured yet, which is what the allocation failure case waits on.
std::atomic<int64_t> gapAfterThrowNs{0};
std::atomic<bool> threw{false};

// Steady clock, so a change of the wall clock cannot distort the measured gap between passes.
int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Called by the handler on its own thread, with the pass counter. A throw from here stands in for
// an allocation failure inside the pass.
void passHook(uint8_t counter) {
  int64_t now = nowNs();
  // Has to come before lastPassNs is overwritten, as it still holds the time of the throwing pass.
  // With a throw at 200 ms and the next pass at 300 ms the gap is 100 ms; later passes leave it
  // alone because it is no longer zero.
  if (threw.load() && gapAfterThrowNs.load() == 0) gapAfterThrowNs = now - lastPassNs.load();
  lastPassNs = now;
  passesSeen++;
  if (counter == throwAtPass.load()) {
    // Disarmed before the throw, so there is one failure even when the counter comes round to the
    // same value again.
    throwAtPass = -1;
    threw = true;
    throw std::bad_alloc();
  }
}

// The real handler in its own thread with a short pass sleep, beside the real core controller
// and SD card manager on the simulated board.
class FileSystemHandlerRun : public CoreControllerTest {
 protected:
  void TearDown() override {
    // The thread must end before the base class takes down what it runs beside, and destroying a
    // std::thread that is still joinable would terminate the process.
    stop();
    CoreControllerTest::TearDown();
  }
  // The predicate does the work as well as the check: each poll that finds the card set-up
  // unfinished runs one more cycle. False means the deadline passed first.
  bool runSetUp() {
    start();
    return eventually([&] {
      if (controller->sdInitFinished()) return true;
      cycles(1);
      return false;
    });
  }
  // Delay and hook are set before the thread exists, so its first pass already uses them. A failed
  // ASSERT leaves only this function: no thread is started and the calling case goes on.
  void launch(uint32_t delayMs = 5) {
    handler.setPassDelayMs(delayMs);
    handler.setPassHook(passHook);
    ASSERT_EQ(handler.initialize(), RESULT_OK);
    thread = std::thread([this] { handler.performOperation(0); });
  }
  // May be called more than once, or without a launch: after the join the thread is no longer
  // joinable, so TearDown can repeat the call made by a case.
  void stop() {
    handler.requestStop();
    if (thread.joinable()) thread.join();
  }
  // Counts from the moment of the call: with 3 check-ups done and n = 2 it waits for 5. The
  // comparison is >= because the thread may run past the target between two polls.
  bool checkupsPass(uint32_t n) {
    uint32_t target = handler.checkupCount() + n;
    return eventually([&] { return handler.checkupCount() >= target; });
  }
  void writeStatus() { writeStatusFile(); }
  void expectRepairedOnce(int card);

  sd::SdCardState cardState(int card) {
    // Both start as OFF, so MOUNTED can only come from the manager's answer.
    SdCardStatePair pair{sd::OFF, sd::OFF};
    // The board's own answer, not the file the manager last wrote.
    writeStatusFile();
    SdCardManager::singleton()->sdCardActive(pair);
    return card == 0 ? pair.first : pair.second;
  }

  FileSystemHandler handler{objects::FILE_SYSTEM_HANDLER};
  std::thread thread;
};

TEST_F(FileSystemHandlerRun, MountedPreferredCardSetsThePrefixSilently) {
  ASSERT_TRUE(runSetUp());
  launch();
  ASSERT_TRUE(checkupsPass(3));
  // Joining first means the prefix and the log are read when no further pass can change them.
  stop();
  EXPECT_EQ(handler.getCurrentMountPrefix(), "/mnt/sd0");
  EXPECT_EQ(root.count(INCONSISTENT), 0U);
}

// After the first repair of the card: two more check-ups start no second repair, the card
// was switched on and is mounted, nothing failed, and the prefix names it.
void FileSystemHandlerRun::expectRepairedOnce(int card) {
  const std::string number = std::to_string(card);
  ASSERT_TRUE(checkupsPass(2));
  // Baseline rather than a fixed 1: the line may have been logged more than once before the repair
  // took hold. What matters is that it stops growing.
  size_t repairs = root.count(INCONSISTENT);
  ASSERT_TRUE(checkupsPass(2));
  stop();
  EXPECT_EQ(root.count(INCONSISTENT), repairs);
  EXPECT_GE(root.count("WARNING: Preferred SD card is " + number +
                       " but does not appear to be mounted. Attempting fix.."),
            1U);
  bool switched = false;
  // The call log of the simulated board shows the command really went out, for card 1 as "q7hw sd
  // set 1 on".
  for (const std::string& call : root.board.calls())
    switched |= call == "q7hw sd set " + number + " on";
  EXPECT_TRUE(switched);
  EXPECT_EQ(cardState(card), sd::MOUNTED);
  EXPECT_EQ(root.count(SANITIZATION_FAILED_LINE), 0U);
  EXPECT_EQ(handler.getCurrentMountPrefix(), "/mnt/sd" + number);
}

TEST_F(FileSystemHandlerRun, PreferredCardOneOffIsSwitchedOnAndTakenOneCheckUpLater) {
  ASSERT_TRUE(runSetUp());
  // Makes card 1 the preferred one without switching it on here, which is the mismatch the
  // check-up has to find.
  ASSERT_EQ(SdCardManager::singleton()->setPreferredSdCard(sd::SLOT_1), RESULT_OK);
  handler.setPassDelayMs(5);
  // Called here so the prefix can be checked before any pass has run. launch calls initialize
  // again, so a second call must succeed too.
  ASSERT_EQ(handler.initialize(), RESULT_OK);
  // Initialisation follows the preferred card.
  EXPECT_EQ(handler.getCurrentMountPrefix(), "/mnt/sd1");
  launch();
  // The repair has to have begun before the helper takes its baseline, or the first line would
  // count as a second repair.
  ASSERT_TRUE(eventually([&] { return root.count(INCONSISTENT) >= 1; }));
  expectRepairedOnce(1);
}

TEST_F(FileSystemHandlerRun, LostCardZeroIsSwitchedOnAndMountedAgain) {
  ASSERT_TRUE(runSetUp());
  launch();
  // One check-up with the card still present, so the loss meets a handler that is already running.
  ASSERT_TRUE(checkupsPass(1));
  // Before the card is lost, so that the event raised by the repair is not missed.
  listenToAll();
  // The card is lost behind the program's back: no status file is written for it.
  ASSERT_EQ(BoardRunRoot::run("q7hw sd set 0 off").status, 0);
  ASSERT_TRUE(eventually([&] { return root.count(INCONSISTENT) >= 1; }));
  expectRepairedOnce(0);
  bool raised = false;
  for (const EventMessage& e : routedEvents()) {
    // The first parameter carries the card number, so an event for card 1 would not count.
    raised |= e.readEvent() == FileSystemHandler::MOUNTED_SD_CARD && e.readParameter1() == 0;
  }
  EXPECT_TRUE(raised);
}

TEST_F(FileSystemHandlerRun, UnreadableStatusFileStartsARepairAndAFailedRepairIsReported) {
  ASSERT_TRUE(runSetUp());
  listenToAll();
  routedEvents();
  fs::remove(root.path("/tmp/sd_status.txt"));
  // A directory under the file's name can be neither read nor rewritten as a file, so the status
  // stays unreadable however often the handler tries. The file has to be removed first to free the
  // name.
  fs::create_directory(root.path("/tmp/sd_status.txt"));
  // Makes the board tool fail with exit code 3, so the repair cannot succeed either.
  root.board.setFaults("q7hw", "exit=3\n");
  launch();
  ASSERT_TRUE(eventually([&] {
    return root.count("ERROR: FileSystemHandler::fileSystemCheckup: Sanitization failed") >= 1;
  }));
  stop();
  EXPECT_GE(root.count(INCONSISTENT), 1U);
  bool raised = false;
  // Goes through the whole list without stopping at a match: failures may repeat while the fault
  // lasts, and each one must carry zero in both parameters.
  for (const EventMessage& e : routedEvents()) {
    if (e.readEvent() == FileSystemHandler::SANITIZATION_FAILED &&
        e.readReporter() == objects::FILE_SYSTEM_HANDLER) {
      raised = true;
      EXPECT_EQ(e.readParameter1(), 0U);
      EXPECT_EQ(e.readParameter2(), 0U);
    }
  }
  EXPECT_TRUE(raised);
  // A failed repair leaves the prefix on card 0.
  EXPECT_EQ(handler.getCurrentMountPrefix(), "/mnt/sd0");
}

TEST_F(FileSystemHandlerRun, CounterWrapChecksAtPassesTwoFiftyFiveAndZero) {
  ASSERT_TRUE(runSetUp());
  // Starts two passes before the uint8_t counter wraps to 0.
  handler.setPassCounter(254);
  launch();
  // Passes 254 (no check), 255 (check), 0 (check), 1 (no check).
  ASSERT_TRUE(eventually([&] { return passesSeen.load() >= 4; }));
  stop();
  // Read after the join, so the pass count and the check-up count belong to the same finished run.
  int passes = passesSeen.load();
  // Every check-up from 255 on: 255, 0, then every fifth.
  uint32_t expected = 2 + (passes - 3) / 5;
  EXPECT_EQ(handler.checkupCount(), expected) << passes;
}

TEST_F(FileSystemHandlerRun, AllocationFailureIsReportedCountedAndStillSleeps) {
  ASSERT_TRUE(runSetUp());
  listenToAll();
  routedEvents();
  int before = 0;
  scratch::ReadCounter reads{0};
  // The result is not asserted, so a counter that has no entry yet does not end the case.
  scratch::readNumber(scratch::ALLOC_FAILURE_COUNT, before, reads);
  // Armed before launch, since the passes begin at once.
  throwAtPass = 2;
  launch(100);
  // The gap is set by the pass after the throw, so this also shows that the thread outlived the
  // exception.
  ASSERT_TRUE(eventually([&] { return gapAfterThrowNs.load() != 0; }));
  stop();
  // Allows 20 ms of slack below the 100 ms sleep; without the sleep the gap would be close to
  // zero.
  EXPECT_GE(gapAfterThrowNs.load(), 80'000'000) << "the pass after the failure did not sleep";
  // Searched in the raw output because this is part of a line, with the exception text directly
  // behind the function name.
  EXPECT_EQ(root.mentions("Allocation error in FileSystemHandler::performOperationstd::bad_alloc"),
            1U);
  int after = 0;
  ASSERT_EQ(scratch::readNumber(scratch::ALLOC_FAILURE_COUNT, after, reads), RESULT_OK);
  EXPECT_EQ(after, before + 1);
  bool raised = false;
  for (const EventMessage& e : routedEvents()) {
    raised |= e.readEvent() == FileSystemHandler::ALLOC_FAILURE &&
              e.readReporter() == objects::FILE_SYSTEM_HANDLER;
  }
  EXPECT_TRUE(raised);
}

TEST_F(FileSystemHandlerRun, QueuedMessagesAreTakenWithoutSleeping) {
  ASSERT_TRUE(runSetUp());
  launch(50);
  for (int i = 0; i < 10; i++) {
    CommandMessage message;
    message.setCommandId(0x1234);
    ASSERT_EQ(sendMessageToQueue(handler.getCommandQueue(), &message), RESULT_OK);
  }
  ASSERT_TRUE(eventually([&] { return passesSeen.load() >= 12; }));
  stop();
}

// File operations below the mount prefix, each over a missing path, a file and a directory.
class FileOperations : public ::testing::Test {
 protected:
  std::string board(const std::string& rel) { return root.path("/mnt/sd0/" + rel); }
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // handler looks.
  void makeFile(const std::string& rel, const std::string& text = "x") {
    std::ofstream(board(rel)) << text;
  }
  // A missing file reads as an empty string, so comparing with expected text fails instead of
  // throwing.
  std::string read(const std::string& rel) {
    std::ifstream in(board(rel));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Builds d/inner/f, f and the empty folder e, each file holding "x". Also called by hand for
  // each table entry, so it must work on an empty card folder as well as a filled one.
  void SetUp() override {
    fs::create_directories(board("d/inner"));
    makeFile("d/inner/f");
    makeFile("f");
    fs::create_directories(board("e"));
  }

  // Declared first because the initialisers below use it: members are built in this order and
  // destroyed in reverse.
  ObcTestRoot root;
  // The path check asks the SD card manager whether card 0 is mounted: it is, and says so.
  SdCardManager* manager = [this] {
    SdCardManager* m = SdCardManager::singleton();
    testsupport::BoardRunRoot::run("q7hw sd info all > " + root.path("/tmp/sd_status.txt"));
    return m;
  }();
  // Used without initialize or a thread; the cases rely on the prefix being /mnt/sd0 from
  // construction.
  FileSystemHandler handler{objects::FILE_SYSTEM_HANDLER};
};

TEST_F(FileOperations, EveryOperationOverMissingFileAndDirectory) {
  const uint8_t data[] = {'a', 'b'};
  using H = HasFileSystemIF;
  // The operation is stored, not run, so it meets the fresh tree of its own turn; after then looks
  // at the disk, which shows that a refused operation changed nothing.
  struct Case {
    const char* name;
    std::function<ReturnCode()> op;
    ReturnCode expected;
    std::function<bool()> after;
  };
  auto exists = [&](const std::string& rel) { return fs::exists(board(rel)); };
  // Results that may surprise: createFile ignores its first argument, createDirectory reports an
  // existing directory even over a file, removeDirectory removes a plain file, and the last
  // argument of createDirectory does not make missing parents. Appending "ab" to the "x" from
  // SetUp gives "xab".
  const Case cases[] = {
      {"create missing", [&] { return handler.createFile("ignored", "new", data, 2); }, RESULT_OK,
       [&] { return read("new") == "ab"; }},
      {"create over file", [&] { return handler.createFile(nullptr, "f", data, 2); },
       H::FILE_ALREADY_EXISTS, [&] { return read("f") == "x"; }},
      {"create over directory", [&] { return handler.createFile(nullptr, "e", data, 2); },
       H::FILE_ALREADY_EXISTS, [&] { return fs::is_directory(board("e")); }},
      {"create in missing folder", [&] { return handler.createFile(nullptr, "no/f", data, 2); },
       H::FS_GENERIC_FAILURE, [&] { return !exists("no"); }},
      {"append missing", [&] { return handler.appendToFile("d", "zz", data, 2, 0); },
       H::FILE_DOES_NOT_EXIST, [&] { return !exists("d/zz"); }},
      {"append file", [&] { return handler.appendToFile("d/inner", "f", data, 2, 0); }, RESULT_OK,
       [&] { return read("d/inner/f") == "xab"; }},
      {"append directory", [&] { return handler.appendToFile("", "e", data, 2, 0); },
       H::FS_GENERIC_FAILURE, [&] { return fs::is_directory(board("e")); }},
      {"delete missing", [&] { return handler.deleteFile("d", "zz"); }, H::FILE_DOES_NOT_EXIST,
       [] { return true; }},
      {"delete file", [&] { return handler.deleteFile("", "f"); }, RESULT_OK,
       [&] { return !exists("f"); }},
      {"delete full directory", [&] { return handler.deleteFile("", "d"); }, H::FS_GENERIC_FAILURE,
       [&] { return exists("d/inner/f"); }},
      {"mkdir missing", [&] { return handler.createDirectory("d", "n", false); }, RESULT_OK,
       [&] { return fs::is_directory(board("d/n")); }},
      {"mkdir over file", [&] { return handler.createDirectory("", "f", false); },
       H::DIRECTORY_ALREADY_EXISTS, [&] { return fs::is_regular_file(board("f")); }},
      {"mkdir without parent", [&] { return handler.createDirectory("p/q", "n", true); },
       H::FS_GENERIC_FAILURE, [&] { return !exists("p"); }},
      {"rmdir missing", [&] { return handler.removeDirectory("", "zz"); },
       H::DIRECTORY_DOES_NOT_EXIST, [] { return true; }},
      {"rmdir file", [&] { return handler.removeDirectory("", "f"); }, RESULT_OK,
       [&] { return !exists("f"); }},
      {"rmdir full", [&] { return handler.removeDirectory("", "d"); }, H::DIRECTORY_NOT_EMPTY,
       [&] { return exists("d/inner/f"); }},
      {"rmdir full recursively", [&] { return handler.removeDirectory("", "d", true); }, RESULT_OK,
       [&] { return !exists("d"); }},
      {"rmdir empty", [&] { return handler.removeDirectory("", "e"); }, RESULT_OK,
       [&] { return !exists("e"); }},
      {"rename file", [&] { return handler.renameFile("d/inner", "f", "g"); }, RESULT_OK,
       [&] { return exists("d/inner/g") && !exists("d/inner/f"); }},
      {"rename missing", [&] { return handler.renameFile("d", "zz", "yy"); }, H::FS_GENERIC_FAILURE,
       [&] { return !exists("d/yy"); }},
      {"null name", [&] { return handler.deleteFile("d", nullptr); }, H::FS_GENERIC_FAILURE,
       [] { return true; }},
  };
  for (const Case& c : cases) {
    SetUp();
    fs::remove(board("new"));
    EXPECT_EQ(c.op(), c.expected) << c.name;
    EXPECT_TRUE(c.after()) << c.name;
    // Clears whatever the operation left, such as the renamed g, so the order of the entries does
    // not matter.
    fs::remove_all(root.path("/mnt/sd0"));
    fs::create_directories(root.path("/mnt/sd0"));
  }
  // 39 is ENOTEMPTY on Linux, logged by the "rmdir full" entry.
  EXPECT_GE(root.mentions("FileSystemHandler::removeDirectory: Deleting directory failed with "
                          "code 39: Directory not empty"),
            1U);
  // The message names the board path, without the run root in front.
  EXPECT_GE(root.mentions("Creating directory \"/mnt/sd0/p/q/n\" failed"), 1U);
}

TEST_F(FileOperations, PathRule) {
  const uint8_t data[] = {'z'};
  // An absolute name replaces the prefix (below the run root on this profile).
  fs::create_directories(root.path("/tmp/abs"));
  EXPECT_EQ(handler.createFile(nullptr, "/tmp/abs/f", data, 1), RESULT_OK);
  EXPECT_TRUE(fs::exists(root.path("/tmp/abs/f")));
  // A repository path that ends in "/" gets no second slash.
  EXPECT_EQ(handler.appendToFile("d/inner/", "f", data, 1, 0), RESULT_OK);
  EXPECT_EQ(read("d/inner/f"), "xz");
  // Without the prefix a relative name has no root to lie below: refused, nothing made.
  FileSystemArgs noPrefix{false};
  fs::path cwd = fs::current_path();
  // Puts the working directory on the card, so a relative name used as it stands would create the
  // very file looked for below.
  fs::current_path(root.path("/mnt/sd0"));
  EXPECT_EQ(handler.createFile(nullptr, "rel", data, 1, &noPrefix),
            FilesystemHelper::PATH_NOT_ALLOWED);
  // The working directory belongs to the whole process. The check above is an EXPECT so that this
  // line is reached even when it fails.
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(board("rel")));
  // An absolute name without the prefix is checked like any other.
  EXPECT_EQ(handler.createFile(nullptr, "/mnt/sd0/abs", data, 1, &noPrefix), RESULT_OK);
  EXPECT_TRUE(fs::exists(board("abs")));
}

// Every operation refuses every hostile path, given as the name or as the repository path, with
// the path codes and one line each; nothing below the run root changes.
TEST_F(FileOperations, EveryOperationRefusesEveryHostilePath) {
  const uint8_t data[] = {'a'};
  std::vector<hostile::Path> table = hostile::paths(root.board);
  // Taken after the table, which itself creates the links, the folder and the FIFO.
  auto before = hostile::snapshot(root.board);
  using Op = std::function<ReturnCode(const char* repository, const char* name)>;
  // Rename appears twice because both ends need the check: once with the hostile path as source,
  // once as target of the existing f.
  const std::pair<const char*, Op> ops[] = {
      {"create", [&](const char*, const char* n) { return handler.createFile(nullptr, n, data, 1); }},
      {"append", [&](const char* r, const char* n) { return handler.appendToFile(r, n, data, 1, 0); }},
      {"delete", [&](const char* r, const char* n) { return handler.deleteFile(r, n); }},
      {"mkdir", [&](const char* r, const char* n) { return handler.createDirectory(r, n, true); }},
      {"rmdir", [&](const char* r, const char* n) { return handler.removeDirectory(r, n, true); }},
      {"rename from", [&](const char* r, const char* n) { return handler.renameFile(r, n, "g"); }},
      {"rename onto", [&](const char* r, const char* n) { return handler.renameFile(r, "f", n); }},
  };
  for (const hostile::Path& p : table) {
    for (const auto& [opName, op] : ops) {
      SCOPED_TRACE(std::string(opName) + ": " + p.name);
      // Counted in the raw output: a long line reaches the capture in pieces.
      auto lineCount = [&] { return root.mentions("refused: ") + root.mentions(" not mounted"); };
      // Output builds up over the whole case, so each operation is measured against the count just
      // before it.
      size_t lines = lineCount();
      ReturnCode result = op(nullptr, p.path.c_str());
      EXPECT_TRUE(result == FilesystemHelper::PATH_NOT_ALLOWED ||
                  result == FilesystemHelper::SD_CARD_NOT_MOUNTED)
          << std::hex << result;
      // Exactly one more line: a refusal is neither silent nor reported twice.
      EXPECT_EQ(lineCount(), lines + 1);
    }
  }
  EXPECT_EQ(hostile::snapshot(root.board), before);
  // Relative to the working directory, where a shell running the embedded touch would have put it;
  // the snapshot covers only the run root.
  EXPECT_FALSE(fs::exists("pwned"));
}

}  // namespace
