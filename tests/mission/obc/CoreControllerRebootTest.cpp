/*
 * Runs the core controller against a simulated board whose state lives in files, to check boot
 * counting, image switching and the reboot actions. Most boot tests store a reboot record, name
 * the running image in the board's boot file, run the controller until the boot is counted, and
 * then compare the rewritten record, the requested next image, the log and the events. The action
 * tests call the controller directly on a running board. Log lines pile up over the rounds of one
 * test, so loops compare differences of counts, and a round ends by destroying the controller so
 * that the next one starts as a new boot.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include <sys/stat.h>

#include "framework/fdir/action/ActionMessage.h"

#include "tests/mission/obc/CoreControllerTestSupport.h"

namespace {

using testsupport::BoardRunRoot;
using RebootFile = CoreController::RebootFile;

// Gives the thirteen lines in the fixed order the parser reads. ParseTable picks lines by index (0
// is "on:", 2 "img00:", 11 "last:", 12 "next:"), so moving or adding a line here shifts its cases.
std::string rebootText(const RebootFile& f) {
  auto b = [](bool v) { return v ? "1" : "0"; };
  return std::string("on: ") + b(f.enabled) + "\nmaxcnt: " + std::to_string(f.maxCount) +
         "\nimg00: " + std::to_string(f.img00Cnt) + "\nimg01: " + std::to_string(f.img01Cnt) +
         "\nimg10: " + std::to_string(f.img10Cnt) + "\nimg11: " + std::to_string(f.img11Cnt) +
         "\nimg00lock: " + b(f.img00Lock) + "\nimg01lock: " + b(f.img01Lock) +
         "\nimg10lock: " + b(f.img10Lock) + "\nimg11lock: " + b(f.img11Lock) +
         "\nbootflag: " + b(f.bootFlag) + "\nlast: " + std::to_string(f.lastChip) + " " +
         std::to_string(f.lastCopy) + "\nnext: " + std::to_string(f.nextChip) + " " +
         std::to_string(f.nextCopy) + "\n";
}

class Reboot : public CoreControllerTest {
 protected:
  static constexpr const char* FILE_PATH = "/mnt/sd0/conf/reboot.txt";
  // Runs the controller on the given image until the set-up has finished and the boot has
  // been counted.
  void bootOn(int chip, int copy) {
    // The boot file is written whole, so a next image requested in an earlier round is gone and
    // nextBoot() gives "--" again. It has to be in place before the controller starts and reads
    // which image it runs on.
    root.board.write("/sim/board/boot", "chip=" + std::to_string(chip) +
                                            "\ncopy=" + std::to_string(copy) + "\nreboots=0\n");
    runUntilCounted();
  }
  void runUntilCounted() {
    start();
    // A fatal assertion leaves only this helper. After a failed set-up the calling test still goes
    // on to its own checks.
    ASSERT_TRUE(finishSetUp());
    cycles(1);
  }
  void writeFile(const RebootFile& f) {
    root.board.write(FILE_PATH, rebootText(f));
  }
  RebootFile readFile() {
    RebootFile f;
    // Reads through the controller's own parser. On a failed parse the test is marked failed, but
    // the record is still returned with whatever was read up to the fault.
    EXPECT_TRUE(CoreController::readRebootFile(root.path(FILE_PATH), f));
    return f;
  }
  // The image the board comes up on at its next boot.
  std::string nextBoot() {
    std::string record = root.board.read("/sim/board/boot");
    // Takes the one character after "key=", enough for chips and copies of 0 or 1. With
    // next_chip=0 and next_copy=1 the result is "01"; with neither key present it is "--", meaning
    // that no switch was requested.
    auto value = [&](const std::string& key) {
      size_t at = record.find(key + "=");
      return at == std::string::npos ? std::string("-") : record.substr(at + key.size() + 1, 1);
    };
    return value("next_chip") + value("next_copy");
  }
  // Bypasses the command queue and calls the controller in place, so the return value is the
  // immediate answer. Empty data goes in as a null pointer with size 0, which is what the {} rows
  // below test.
  ReturnCode act(ActionId id, std::vector<uint8_t> data) {
    return controller->executeActionCommand(id, commander->getQueueId(),
                                            data.empty() ? nullptr : data.data(), data.size());
  }
  void TearDown() override {
    // The queue came from the factory and has to go back through it; deleting the pointer here
    // would be wrong.
    QueueFactory::singleton()->destroyMessageQueue(commander);
    CoreControllerTest::TearDown();
  }
  // Stands for the sender of the actions: its id is passed along with each one, and completion
  // replies arrive in it.
  MessageQueueIF* commander = QueueFactory::singleton()->newMessageQueue(10);
};

TEST_F(Reboot, FirstBootWithoutAFileCreatesIt) {
  bootOn(0, 0);
  // The boot that creates the file is counted too, so img00 starts at 1. "next: 2 2" lies outside
  // the valid range of 0 and 1 and marks that no target is pending.
  EXPECT_EQ(root.board.read(FILE_PATH),
            "on: 1\nmaxcnt: 10\nimg00: 1\nimg01: 0\nimg10: 0\nimg11: 0\nimg00lock: 0\n"
            "img01lock: 0\nimg10lock: 0\nimg11lock: 0\nbootflag: 0\nlast: 0 0\nnext: 2 2\n");
  EXPECT_EQ(root.count("INFO: CoreController::performRebootFileHandling: Recreating reboot file"),
            1U);
  EXPECT_EQ(nextBoot(), "--");
}

TEST_F(Reboot, ParseTable) {
  RebootFile base;
  // A value other than zero, so that the check on accepted rows proves the counter was really read
  // from the file.
  base.img00Cnt = 4;
  std::string good = rebootText(base);
  // Returns the good text with one line exchanged, or removed when the replacement is empty. The
  // index counts from 0.
  auto replaceLine = [&](int index, const std::string& line) {
    std::vector<std::string> lines;
    std::istringstream in(good);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    if (line.empty()) {
      lines.erase(lines.begin() + index);
    } else {
      lines[index] = line;
    }
    std::string out;
    for (const std::string& x : lines) out += x + "\n";
    return out;
  };
  struct Case {
    std::string contents;
    bool parsed;
  };
  const Case cases[] = {
      {good, true},
      {replaceLine(12, ""), true},                            // twelve lines, no "next:"
      {good + "extra line\n", true},                          // after the thirteenth: ignored
      {replaceLine(3, "imgO1: 0"), false},                    // missing key
      {replaceLine(11, "last: 2 0"), false},                  // chip 2 in "last:"
      {replaceLine(12, "next: 3 0"), false},
      {replaceLine(12, "next: -1 0"), false},
      {replaceLine(2, "img00: 4x"), false},                   // garbage
      {replaceLine(2, "img00: 99999999999999999999"), false},  // beyond 32 bits
      {replaceLine(2, "img00:"), false},
      {replaceLine(0, "on: 2"), false},
      {replaceLine(11, "last: 0"), false},
      {std::string("\x01\xff garbage\n"), false},
      {"", false},
      {replaceLine(5, ""), false},                            // twelve lines, one missing inside
  };
  for (const Case& c : cases) {
    root.board.write("/tmp/parse.txt", c.contents);
    RebootFile f;
    EXPECT_EQ(CoreController::readRebootFile(root.path("/tmp/parse.txt"), f), c.parsed)
        << c.contents;
    if (c.parsed) {
      EXPECT_EQ(f.img00Cnt, 4U);
    }
  }
  // A file that does not exist is refused like a malformed one. The record passed here may be
  // overwritten, since the good text was made from it earlier.
  EXPECT_FALSE(CoreController::readRebootFile(root.path("/tmp/none.txt"), base));
}

TEST_F(Reboot, ABadFileIsRecreatedAndCountedOnce) {
  RebootFile f;
  f.img00Cnt = 5;
  f.maxCount = 7;
  // The fourth line should be "img01:", so parsing stops there, after the limit 7 and the count 5
  // have been read.
  root.board.write(FILE_PATH, "on: 1\nmaxcnt: 7\nimg00: 5\nlast: 2 0\n");
  bootOn(0, 0);
  RebootFile now = readFile();
  // The count of 5 is discarded and this boot counted on a fresh record: 1, neither 6 nor 2.
  EXPECT_EQ(now.img00Cnt, 1U);
  EXPECT_EQ(now.maxCount, 7U);  // the limit read before the fault is kept
  EXPECT_EQ(root.count("INFO: CoreController::performRebootFileHandling: Recreating reboot file"),
            1U);
}

// A file cut short by a kill (empty, or torn in a line) falls back to the kept copy: no counter
// is reset, no lock or pending target lost.
TEST_F(Reboot, ATornFileFallsBackToTheKeptCopy) {
  RebootFile kept;
  // One boot takes 14 to 15, still below the limit of 20, so no switch mixes into the result.
  kept.img00Cnt = 14;
  kept.maxCount = 20;
  kept.img10Lock = true;
  // The pending target is the image booted below, so expected and running image agree and nothing
  // gets locked.
  kept.nextChip = 0;
  kept.nextCopy = 0;
  // Thirty characters cover "on:", "maxcnt:" and "img00:" whole and end after "img" of the fourth
  // line, so the cut falls inside a line.
  for (const std::string& torn : {std::string(""), rebootText(kept).substr(0, 30)}) {
    SCOPED_TRACE(torn);
    root.board.write(FILE_PATH, torn);
    root.board.write(std::string(FILE_PATH) + ".prev", rebootText(kept));
    size_t before = root.count("INFO: CoreController::performRebootFileHandling: Recreating reboot file");
    bootOn(0, 0);
    RebootFile now = readFile();
    EXPECT_EQ(now.img00Cnt, 15U);
    EXPECT_EQ(now.maxCount, 20U);
    EXPECT_TRUE(now.img10Lock);
    // Taking the kept copy must not pass through recreation, which would have reset the counters.
    EXPECT_EQ(root.count("INFO: CoreController::performRebootFileHandling: Recreating reboot file"),
              before);
    EXPECT_GE(root.count("INFO: CoreController::readRebootRecord: Reboot file unreadable, taking "
                         "its kept copy"),
              1U);
    // Both copies hold the new record.
    EXPECT_EQ(root.board.read(std::string(FILE_PATH) + ".prev"), root.board.read(FILE_PATH));
    EXPECT_FALSE(root.board.exists(std::string(FILE_PATH) + ".tmp"));
    controller.reset();
  }
}

// A record that cannot be stored is reported (warning and event), and the switch it would have
// commanded is not: a reboot whose count is on no card would repeat for ever.
TEST_F(Reboot, ARecordThatCannotBeStoredCommandsNoSwitch) {
  // This boot brings the count from 9 to the limit of 10, which would normally switch to 01. The
  // failed store is the only thing that holds the switch back.
  RebootFile f;
  f.img00Cnt = 9;
  f.maxCount = 10;
  writeFile(f);
  writeStatusFile();
  listenToAll();
  // Built while the folder still accepts files, so that only the boot counting meets the refusal.
  build();
  // The card's conf folder refuses new files from here on (the tests run as a plain user).
  ASSERT_EQ(chmod(root.path("/mnt/sd0/conf").c_str(), 0555), 0);
  runUntilCounted();
  // Given back before the checks, so that a failing one does not leave the folder closed.
  chmod(root.path("/mnt/sd0/conf").c_str(), 0755);
  EXPECT_EQ(nextBoot(), "--");  // no reboot asked for
  EXPECT_GE(root.mentions("CoreController::writeRebootFile: Storing the reboot file "
                          "failed: Permission denied"),
            1U);
  EXPECT_EQ(root.count("WARNING: CoreController::performRebootFileHandling: Reboot record not "
                       "stored, image switch not commanded"),
            1U);
  bool raised = false;
  for (const EventMessage& e : routedEvents()) {
    raised |= e.readEvent() == CoreController::REBOOT_FILE_NOT_STORED;
  }
  EXPECT_TRUE(raised);
}

// Each row starts the running image at 9 and lets this boot take it to the limit. With counts 9,
// M, M, 0 on image 00, images 01 and 10 are used up and 11 is chosen. When all others are used up,
// 00 still serves as the fallback even at its limit, unless it is locked.
TEST_F(Reboot, TargetTable) {
  struct Case {
    int chip, copy;
    // Counts and locks are in the order 00, 01, 10, 11.
    uint32_t counts[4];
    bool locks[4];
    const char* target;  // "" for no reboot
  };
  // Has to equal the limit a default record carries, because the rows do not set maxCount
  // themselves.
  const uint32_t M = 10;
  const Case cases[] = {
      {0, 0, {9, 0, 0, 0}, {}, "01"},
      {0, 0, {9, 0, 0, 0}, {false, true, false, false}, "10"},
      {0, 0, {9, M, M, 0}, {}, "11"},
      {0, 0, {9, M, 0, M}, {false, false, true, false}, ""},
      {0, 1, {0, 9, 0, 0}, {}, "00"},
      {0, 1, {M, 9, 0, 0}, {}, "10"},
      {0, 1, {M, 9, M, 0}, {}, "11"},
      {0, 1, {0, 9, M, 0}, {true, false, false, false}, ""},  // 11 not while 00 is locked
      {0, 1, {M, 9, M, M}, {}, "00"},                         // the fallback at its limit
      {0, 1, {M, 9, M, M}, {true, false, false, false}, ""},
      {1, 0, {0, 0, 9, 0}, {}, "11"},
      {1, 0, {0, 0, 9, M}, {}, "00"},
      {1, 0, {M, 0, 9, M}, {}, "01"},
      {1, 0, {M, M, 9, M}, {}, "00"},
      {1, 0, {M, M, 9, M}, {true, false, false, false}, ""},
      {1, 1, {0, 0, 0, 9}, {}, "10"},
      {1, 1, {0, 0, M, 9}, {}, "00"},
      {1, 1, {M, 0, M, 9}, {}, "01"},
      {1, 1, {0, 0, M, 9}, {true, false, false, false}, "01"},
      {1, 1, {M, M, M, 9}, {}, "00"},
      {1, 1, {M, M, M, 9}, {true, false, false, false}, ""},
  };
  for (const Case& c : cases) {
    std::string name = std::to_string(c.chip) + std::to_string(c.copy) + " " +
                       std::to_string(c.counts[0]) + "," + std::to_string(c.counts[1]) + "," +
                       std::to_string(c.counts[2]) + "," + std::to_string(c.counts[3]);
    SCOPED_TRACE(name);
    RebootFile f;
    f.img00Cnt = c.counts[0];
    f.img01Cnt = c.counts[1];
    f.img10Cnt = c.counts[2];
    f.img11Cnt = c.counts[3];
    f.img00Lock = c.locks[0];
    f.img01Lock = c.locks[1];
    f.img10Lock = c.locks[2];
    f.img11Lock = c.locks[3];
    f.lastChip = c.chip;
    f.lastCopy = c.copy;
    writeFile(f);
    // An empty target holds just its terminator, so the second character is read only if there is
    // a first. The line is compared only in rows that expect a switch.
    std::string line = std::string("INFO: Boot counter for image ") + std::to_string(c.chip) +
                       " " + std::to_string(c.copy) + " too high. Rebooting to " + c.target[0] +
                       " " + (c.target[0] != 0 ? c.target[1] : ' ');
    // Rows can share a line: two of them log the move from 0 1 to 0 0. Only the increase belongs
    // to this row.
    size_t before = root.count(line);
    bootOn(c.chip, c.copy);
    RebootFile now = readFile();
    std::string target = c.target;
    if (target.empty()) {
      EXPECT_FALSE(now.bootFlag);
      EXPECT_EQ(nextBoot(), "--");
      // Chip 2 means no pending target, so the next boot will not expect a particular image.
      EXPECT_EQ(now.nextChip, 2);
    } else {
      EXPECT_TRUE(now.bootFlag);
      EXPECT_EQ(nextBoot(), target);
      EXPECT_EQ(std::to_string(now.nextChip) + std::to_string(now.nextCopy), target);
      EXPECT_EQ(root.count(line) - before, 1U);
    }
    controller.reset();
    root.board.clearCalls();
  }
}

// All three alternatives drop out for different reasons: 01 is at the limit, 10 is locked and 11
// is above the limit. The controller already runs on 00, so there is nowhere left to go.
TEST_F(Reboot, OnTheFallbackWithNothingUsableStaysAndWarns) {
  RebootFile f;
  f.img00Cnt = 9;
  f.img01Cnt = 10;
  f.img10Lock = true;
  f.img11Cnt = 12;
  writeFile(f);
  bootOn(0, 0);
  EXPECT_EQ(root.count("WARNING: All reboot counts too high or all fallback images locked, "
                       "already on fallback image"),
            1U);
  // The boot is still counted, 9 to 10, although no switch follows.
  EXPECT_EQ(readFile().img00Cnt, 10U);
  EXPECT_EQ(nextBoot(), "--");
}

// With the mechanism off, a count far above the limit still rises from 30 to 31, but no target is
// set and no reboot requested.
TEST_F(Reboot, CountingOffStillCounts) {
  RebootFile f;
  f.enabled = false;
  f.img00Cnt = 30;
  writeFile(f);
  bootOn(0, 0);
  RebootFile now = readFile();
  EXPECT_EQ(now.img00Cnt, 31U);
  EXPECT_EQ(now.nextChip, 2);
  EXPECT_EQ(now.nextCopy, 2);
  EXPECT_EQ(nextBoot(), "--");
}

TEST_F(Reboot, SwitchThroughARealRestartIsReported) {
  listenToAll();
  RebootFile f;
  f.img00Cnt = 9;
  writeFile(f);
  bootOn(0, 0);
  EXPECT_EQ(readFile().nextCopy, 1);
  EXPECT_EQ(nextBoot(), "01");
  controller.reset();
  // The result is dropped on purpose: events of the first run must not be taken for those of the
  // second.
  routedEvents();

  // Restarts the board into the image it was asked for. Calling bootOn() here would overwrite the
  // boot file and with it the request.
  root.board.boot();
  runUntilCounted();
  std::vector<EventMessage> events = routedEvents();
  const EventMessage* triggered = nullptr;
  for (const EventMessage& e : events) {
    // Only the low 24 bits are compared; the top byte is masked off. The pointer stays valid
    // because the vector is not changed afterwards.
    if ((e.readEvent() & 0xFFFFFF) == CoreController::REBOOT_MECHANISM_TRIGGERED) triggered = &e;
  }
  ASSERT_NE(triggered, nullptr);
  EXPECT_EQ(triggered->readParameter1(), 0U);
  // One byte per image in the order 00, 01, 10, 11: 0x0A is the count of 10 that caused the
  // switch, 0x01 the boot just counted on 01. The first parameter is the image left behind, 0 0.
  EXPECT_EQ(triggered->readParameter2(), 0x0A010000U);
  RebootFile now = readFile();
  // Flag and target are cleared once the switch is reported, so a later boot does not report it
  // again.
  EXPECT_FALSE(now.bootFlag);
  EXPECT_EQ(now.lastChip, 0);
  EXPECT_EQ(now.lastCopy, 1);
  EXPECT_EQ(now.nextChip, 2);
  EXPECT_EQ(now.nextCopy, 2);
  EXPECT_EQ(now.img01Cnt, 1U);
  EXPECT_EQ(core::CURRENT_COPY.load(), 1);
}

TEST_F(Reboot, ComingUpOnAnotherImageLocksTheExpectedOne) {
  RebootFile f;
  f.img00Cnt = 9;
  writeFile(f);
  // Counts 9 to 10 and requests 01. The simulated board is not restarted afterwards, so its boot
  // file still names 00 as running.
  bootOn(0, 0);
  controller.reset();
  // The board comes up on 00 again instead of 01.
  runUntilCounted();
  EXPECT_EQ(root.count("WARNING: CoreController::performRebootFileHandling: Expected to be on "
                       "image 0 1 but currently on other image. Locking 0 1"),
            1U);
  RebootFile now = readFile();
  EXPECT_TRUE(now.img01Lock);
  // Both runs count on 00: 9, 10, 11.
  EXPECT_EQ(now.img00Cnt, 11U);
  // 00 is past its limit, 01 locked: the switch goes on to 10.
  EXPECT_EQ(now.nextChip, 1);
  EXPECT_EQ(now.nextCopy, 0);
}

TEST_F(Reboot, EventCountersSaturateAtOneByteEach) {
  listenToAll();
  RebootFile f;
  // The set flag makes the controller report a switch, and turning the mechanism off keeps these
  // high counts from starting a new one.
  f.bootFlag = true;
  f.lastChip = 1;
  f.lastCopy = 1;
  f.img00Cnt = 300;
  f.img01Cnt = 255;
  f.img10Cnt = 256;
  f.img11Cnt = 7;
  f.enabled = false;
  writeFile(f);
  routedEvents();
  bootOn(0, 0);
  uint32_t p1 = 0, p2 = 0;
  for (const EventMessage& e : routedEvents()) {
    if ((e.readEvent() & 0xFFFFFF) == CoreController::REBOOT_MECHANISM_TRIGGERED) {
      p1 = e.readParameter1();
      p2 = e.readParameter2();
    }
  }
  // Chip in the upper half, copy in the lower: the last image was 1 1.
  EXPECT_EQ(p1, 0x00010001U);
  // The boot makes 300 into 301, whose low byte alone would be 0x2D; 256 would even show as 0x00.
  // Each count above 255 is held at 0xFF instead, while 7 passes unchanged.
  EXPECT_EQ(p2, 0xFFFFFF07U);
}

// ---------------------------------------------------------------- actions

TEST_F(Reboot, ActionDataTable) {
  bootOn(0, 0);
  const ReturnCode INVALID = CoreController::INVALID_ACTION_PARAMETERS;
  const ReturnCode DONE = HasActionsIF::EXECUTION_COMPLETE;
  struct Case {
    ActionId id;
    std::vector<uint8_t> data;
    ReturnCode result;
    std::function<bool(const RebootFile&)> check;
  };
  // The rows run in order on one record, so later ones build on earlier ones: the lock set by {9,
  // 0, 1} is cleared by {0, 0, 1}. Action 7 takes exactly three bytes, lock, chip and copy, where
  // a nonzero first byte locks. Action 8 uses its first byte and ignores the rest. Action 6 takes
  // either no data, for all images, or chip and copy.
  const std::vector<Case> cases = {
      {5, {}, INVALID, [](const RebootFile& f) { return f.enabled; }},
      {5, {2}, INVALID, [](const RebootFile& f) { return f.enabled; }},
      {5, {0}, DONE, [](const RebootFile& f) { return !f.enabled; }},
      {5, {1}, DONE, [](const RebootFile& f) { return f.enabled; }},
      {8, {}, INVALID, [](const RebootFile& f) { return f.maxCount == 10; }},
      {8, {0}, DONE, [](const RebootFile& f) { return f.maxCount == 0; }},
      {8, {255, 1}, DONE, [](const RebootFile& f) { return f.maxCount == 255; }},
      {7, {1, 0}, INVALID, [](const RebootFile& f) { return !f.img01Lock; }},
      {7, {1, 0, 2}, INVALID, [](const RebootFile& f) { return !f.img01Lock; }},
      {7, {1, 0, 1, 0}, INVALID, [](const RebootFile& f) { return !f.img01Lock; }},
      {7, {9, 0, 1}, DONE, [](const RebootFile& f) { return f.img01Lock && !f.img00Lock; }},
      {7, {0, 0, 1}, DONE, [](const RebootFile& f) { return !f.img01Lock; }},
      {6, {1}, INVALID, [](const RebootFile& f) { return f.img00Cnt == 1; }},
      {6, {2, 0}, INVALID, [](const RebootFile& f) { return f.img00Cnt == 1; }},
      {6, {0, 0}, DONE, [](const RebootFile& f) { return f.img00Cnt == 0; }},
      {6, {}, DONE, [](const RebootFile& f) { return f.img00Cnt == 0; }},
      {32, {}, INVALID, [](const RebootFile&) { return true; }},
      {32, {0, 1}, INVALID, [](const RebootFile&) { return true; }},
      {32, {0, 1, 2}, INVALID, [](const RebootFile&) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " with " + std::to_string(c.data.size()) + " bytes");
    EXPECT_EQ(act(c.id, c.data), c.result);
    // The record is checked after refused actions too, to show that they changed nothing.
    EXPECT_TRUE(c.check(readFile()));
  }
  EXPECT_EQ(act(1, {}), CoreController::UNKNOWN_ACTION);
  // Counters set from outside are reset one image at a time.
  RebootFile f = readFile();
  // Written behind the running controller's back. Image 10 keeping its 5 shows that the action
  // works on the file's present contents and not on an older record in memory.
  f.img10Cnt = 5;
  f.img11Cnt = 6;
  writeFile(f);
  EXPECT_EQ(act(6, {1, 1}), DONE);
  EXPECT_EQ(readFile().img11Cnt, 0U);
  EXPECT_EQ(readFile().img10Cnt, 5U);
  EXPECT_EQ(nextBoot(), "--");
}

TEST_F(Reboot, WithoutAMountedCardNothingIsStoredAndTheActionsSaySo) {
  bootOn(0, 0);
  ASSERT_EQ(BoardRunRoot::run("umount " + root.path("/mnt/sd0")).status, 0);
  EXPECT_FALSE(root.board.exists(FILE_PATH));
  // Requests that are well formed, so the missing card is the only reason to fail.
  for (auto [id, data] : std::vector<std::pair<ActionId, std::vector<uint8_t>>>{
           {5, {0}}, {6, {}}, {6, {0, 1}}, {7, {1, 1, 1}}, {8, {3}}}) {
    EXPECT_EQ(act(id, data), CoreController::FS_GENERIC_FAILURE) << id;
  }
  // Parameters are judged before the card: bad data gives its own error even with nowhere to
  // store.
  EXPECT_EQ(act(5, {2}), CoreController::INVALID_ACTION_PARAMETERS);
  // Nothing may land in the bare mount folder either, where a later mount would hide it.
  EXPECT_FALSE(root.board.exists(FILE_PATH));
}

TEST_F(Reboot, RebootActionsPrepareAndAskTheBoard) {
  bootOn(0, 1);
  // Drops the calls made while booting, so those found below stem from the reboot action.
  root.board.clearCalls();
  // On the current image through the board tool.
  EXPECT_EQ(act(32, {1}), HasActionsIF::EXECUTION_COMPLETE);
  std::vector<std::string> calls = root.board.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "xsc_boot_copy -r"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "writeprotect 0 1 1"), calls.end());
  EXPECT_FALSE(root.board.exists("/dev/mmcblk0p1"));  // both cards off before the reboot
  EXPECT_EQ(nextBoot(), "01");
  EXPECT_EQ(root.count("INFO: CoreController::actionPerformReboot: Rebooting on current image"),
            1U);
  EXPECT_EQ(root.count("INFO: Running slot was writeprotected before reboot"), 1U);

  // Into another image through the library, which returns on this machine.
  EXPECT_EQ(act(32, {0, 1, 0}), RESULT_FAILED);
  // The target was recorded before the library returned, so it shows here even though the action
  // itself counts as failed.
  EXPECT_EQ(nextBoot(), "10");
  EXPECT_EQ(root.count("INFO: CoreController::actionPerformReboot: Rebooting on 1 0"), 1U);

  // A failing board tool is reported.
  root.board.setFaults("xsc_boot_copy", "exit=5\n");
  EXPECT_EQ(act(32, {1}), RESULT_FAILED);
  EXPECT_EQ(root.count("WARNING: CoreController::executeAction: Command failed with exit status 5"),
            1U);
  // The reboot did not happen (here and after the library call above): the card switched off
  // for it is back.
  EXPECT_EQ(root.count("WARNING: CoreController: Reboot did not take place, SD card 0 mounted "
                       "again"),
            2U);
  EXPECT_NE(root.board.read("/proc/mounts").find("/mnt/sd0 vfat rw"), std::string::npos)
      << root.board.read("/proc/mounts");
  EXPECT_NE(root.board.read("/tmp/sd_status.txt").find("Mounted at"), std::string::npos);

  root.board.clearCalls();
  EXPECT_EQ(act(34, {}), RESULT_OK);
  calls = root.board.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "reboot"), calls.end());
}

TEST_F(Reboot, ARefusedRebootSystemCompletesAsFailure) {
  bootOn(0, 0);
  root.board.setFaults("reboot", "exit=1\n");
  // The request is accepted at once. The failure of the command comes later, as a completion
  // message to the sender's queue.
  EXPECT_EQ(act(34, {7}), RESULT_OK);
  CommandMessage message;
  ASSERT_EQ(commander->receiveMessage(&message), RESULT_OK);
  EXPECT_EQ(message.getCommandId(), ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
}

TEST_F(Reboot, WriteProtectionOfTheRunningImageBeforeAReboot) {
  for (int running = 0; running < 4; running++) {
    for (bool protectedBefore : {false, true}) {
      // Running 2, for example, gives chip 1 and copy 0.
      int chip = running / 2, copy = running % 2;
      SCOPED_TRACE(std::to_string(running) + (protectedBefore ? " protected" : " unprotected"));
      std::string record;
      for (int image = 0; image < 4; image++) {
        // The other images get a mixed pattern, so looking up the wrong image's entry would show.
        // With 01 running unprotected the record is 00=1, 01=0, 10=1, 11=0.
        bool on = image == running ? protectedBefore : image % 2 == 0;
        record += std::to_string(image / 2) + std::to_string(image % 2) + "=" + (on ? "1" : "0") +
                  "\n";
      }
      root.board.write("/sim/board/protection", record);
      root.board.write("/sim/board/boot", "chip=" + std::to_string(chip) + "\ncopy=" +
                                              std::to_string(copy) + "\nreboots=0\n");
      start();
      root.board.clearCalls();
      size_t before = root.count("INFO: Running slot was writeprotected before reboot");
      EXPECT_EQ(act(34, {}), RESULT_OK);
      std::vector<std::string> protects;
      for (const std::string& call : root.board.calls()) {
        if (call.rfind("writeprotect", 0) == 0) protects.push_back(call);
      }
      std::string expected =
          "writeprotect " + std::to_string(chip) + " " + std::to_string(copy) + " 1";
      // The whole list is compared: exactly one command for the running image, none if it was
      // protected already, and none for another image.
      EXPECT_EQ(protects, protectedBefore ? std::vector<std::string>{}
                                          : std::vector<std::string>{expected});
      EXPECT_EQ(root.count("INFO: Running slot was writeprotected before reboot") - before,
                protectedBefore ? 0U : 1U);
      controller.reset();
    }
  }
  // A failing protect command is reported and not called a success.
  root.board.write("/sim/board/protection", "00=0\n01=0\n10=0\n11=0\n");
  root.board.write("/sim/board/boot", "chip=0\ncopy=0\nreboots=0\n");
  root.board.setFaults("writeprotect", "exit=1\n");
  start();
  size_t before = root.count("INFO: Running slot was writeprotected before reboot");
  size_t executed = root.count("INFO: Executing command: writeprotect 0 0 1");
  act(34, {});
  // Shows that the command was really tried; without this, a missing success line could also mean
  // that nothing ran.
  EXPECT_EQ(root.count("INFO: Executing command: writeprotect 0 0 1") - executed, 1U);
  EXPECT_EQ(root.count("WARNING: CoreController::writeProtectImage: Command failed with exit "
                       "status 1"),
            1U);
  EXPECT_EQ(root.count("INFO: Running slot was writeprotected before reboot"), before);
}

}  // namespace
