/*
 * Runs the SD card set-up and the boot copy protection check of the core controller against a
 * simulated board below a run root. A test brings the cards into a starting state with shell
 * commands, clears the call log so that only the controller's own commands remain, and then steps
 * the controller through start() and finishSetUp(). The outcome is read from three places: the
 * order of the board commands, the captured log lines and the files left on the board. The
 * preferred card comes from the scratch value PREFSD, which has to be written before start().
 * Where table rows need a fresh start, each row ends with controller.reset(), while the board and
 * the captured log carry on into the next row.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/mission/obc/CoreControllerTestSupport.h"

namespace {

using testsupport::BoardRunRoot;

// The power, mount and check commands of the board's call log.
std::vector<std::string> cardCalls(ObcTestRoot& root) {
  std::vector<std::string> out;
  for (const std::string& call : root.board.calls()) {
    // rfind with position 0 can match only at the start, so this is a prefix test: a command that
    // merely has "mount" in an argument is left out.
    if (call.rfind("q7hw", 0) == 0 || call.rfind("mount", 0) == 0 ||
        call.rfind("umount", 0) == 0 || call.rfind("fsck", 0) == 0) {
      out.push_back(call);
    }
  }
  return out;
}

// The check and repair commands of the call log.
std::vector<std::string> repairCalls(ObcTestRoot& root) {
  std::vector<std::string> out;
  for (const std::string& call : cardCalls(root)) {
    // "mount -o" picks out the remounts; a plain "mount /dev/mmcblk1p1 /mnt/sd1" belongs to
    // bringing a card up and is no repair.
    if (call.rfind("fsck", 0) == 0 || call.rfind("mount -o", 0) == 0) out.push_back(call);
  }
  return out;
}

// Whether the lines appear in the log in this order (others between them).
bool inOrder(const std::vector<std::string>& log, const std::vector<std::string>& lines) {
  // One pass with a single index: each log line can satisfy at most one expected line, so a line
  // expected twice must be logged twice. An empty list of expected lines gives true.
  size_t next = 0;
  for (const std::string& line : log) {
    if (next < lines.size() && line == lines[next]) next++;
  }
  return next == lines.size();
}

// Adds the card helpers to the shared controller fixture. The card commands go through the board's
// own tools, so the board's state and its call log change just as they do when the controller runs
// them.
class SdSetup : public CoreControllerTest {
 protected:
  // Steps the controller until the set-up has finished; false at the deadline.
  bool runSetUp() {
    start();
    return finishSetUp();
  }
  // ASSERT_EQ returns from this helper only, which therefore has to be void. A failed command is
  // recorded as a fatal failure, but the calling test goes on to its next line.
  void shell(const std::string& command) { ASSERT_EQ(BoardRunRoot::run(command).status, 0) << command; }
  // The card has to be switched on first, because its device file is there only while the card has
  // power.
  void mountCard(int card) {
    std::string n = std::to_string(card);
    shell("mount " + root.path("/dev/mmcblk" + n + "p1") + " " + root.path("/mnt/sd" + n));
  }
};

TEST_F(SdSetup, FreshBoardKeepsCardZeroAndFinishes) {
  ASSERT_TRUE(runSetUp()) << root.capture.text();
  // The two status queries frame the set-up: one to learn the state, one to refresh it at the end.
  // Nothing lies between them because card 0 is already mounted and card 1 is off.
  EXPECT_EQ(cardCalls(root), (std::vector<std::string>{"q7hw sd info all", "q7hw sd info all"}));
  EXPECT_TRUE(inOrder(root.log(), {"INFO: Cold redundant SD card configuration, preferred SD "
                                   "card: 0",
                                   "INFO: SD card 0 already on and mounted at /mnt/sd0",
                                   "INFO: SD card initialization finished"}));
  EXPECT_EQ(controller->sdSetupState(), CoreController::SD_IDLE);
  // The files of the run land on the card.
  EXPECT_TRUE(root.board.exists("/mnt/sd0/conf/version.txt"));
  EXPECT_TRUE(root.board.exists("/mnt/sd0/conf/reboot.txt"));
  // Twelve cycles are sure to contain a tenth one, in which the time file is written. They also
  // show that the set-up does not run a second time, since its closing line is still counted once
  // below.
  cycles(12);
  EXPECT_TRUE(root.board.exists("/mnt/sd0/conf/time.txt"));
  EXPECT_EQ(root.count("INFO: SD card initialization finished"), 1U);
}

TEST_F(SdSetup, PreferredZeroMountedSwitchesCardOneOff) {
  // Card 1 gets power but is not mounted, so the expected calls switch it off without a umount
  // before it.
  shell("q7hw sd set 1 on");
  // Drops the test's own "sd set 1 on" from the call log; without this the exact comparison below
  // would fail.
  root.board.clearCalls();
  ASSERT_TRUE(runSetUp()) << root.capture.text();
  EXPECT_EQ(cardCalls(root), (std::vector<std::string>{"q7hw sd info all", "q7hw sd set 1 off",
                                                       "q7hw sd info all"}));
  EXPECT_TRUE(inOrder(root.log(), {"INFO: SD card 0 already on and mounted at /mnt/sd0",
                                   "INFO: Switching off SD card 1",
                                   "INFO: SD card initialization finished"}));
  EXPECT_FALSE(root.board.exists("/dev/mmcblk1p1"));
}

TEST_F(SdSetup, PreferredOneOffIsSwitchedOnAndMountedAndCardZeroGoesOff) {
  shell("xsc_scratch write PREFSD 1");
  root.board.clearCalls();
  ASSERT_TRUE(runSetUp()) << root.capture.text();
  // The order matters: the preferred card is switched on and mounted before card 0 is unmounted
  // and loses power. Within each card, power comes before the mount and the umount before power
  // goes.
  EXPECT_EQ(cardCalls(root),
            (std::vector<std::string>{"q7hw sd info all", "q7hw sd set 1 on",
                                      "mount /dev/mmcblk1p1 /mnt/sd1", "umount /mnt/sd0",
                                      "q7hw sd set 0 off", "q7hw sd info all"}));
  EXPECT_TRUE(inOrder(root.log(), {"INFO: Cold redundant SD card configuration, preferred SD "
                                   "card: 1",
                                   "INFO: Switching on SD card 1",
                                   "INFO: Mounting SD card 1 at /mnt/sd1",
                                   "INFO: Unmounting SD card 0", "INFO: Switching off SD card 0",
                                   "INFO: SD card initialization finished"}));
  // The text spans the line breaks, so it proves the slot order and that the mount belongs to slot
  // 1. It also shows that the file was refreshed after the switching, not left from the first
  // query.
  EXPECT_NE(root.board.read("/tmp/sd_status.txt").find("Slot 0: off\nSlot 1: on\n    Mounted"),
            std::string::npos)
      << root.board.read("/tmp/sd_status.txt");
  // The card's files follow the preferred card.
  cycles(1);
  EXPECT_TRUE(root.board.exists("/mnt/sd1/conf/reboot.txt"));
}

TEST_F(SdSetup, PreferredOneAlreadyMountedUnmountsAndSwitchesOffCardZero) {
  shell("xsc_scratch write PREFSD 1");
  shell("q7hw sd set 1 on");
  mountCard(1);
  root.board.clearCalls();
  ASSERT_TRUE(runSetUp()) << root.capture.text();
  // Compared with a preferred card that starts switched off, the switch-on and the mount are
  // missing, and only the work on card 0 remains.
  EXPECT_EQ(cardCalls(root),
            (std::vector<std::string>{"q7hw sd info all", "umount /mnt/sd0", "q7hw sd set 0 off",
                                      "q7hw sd info all"}));
  EXPECT_TRUE(inOrder(root.log(), {"INFO: SD card 1 already on and mounted at /mnt/sd1",
                                   "INFO: Unmounting SD card 0", "INFO: Switching off SD card 0",
                                   "INFO: SD card initialization finished"}));
}

TEST_F(SdSetup, InvalidPreferredCardIsTakenAsZeroAndCardOneStillGoesOff) {
  shell("xsc_scratch write PREFSD 3");
  shell("q7hw sd set 1 on");
  root.board.clearCalls();
  ASSERT_TRUE(runSetUp()) << root.capture.text();
  // The value 3 is replaced by 0 before any card is chosen, so the calls are the same as with a
  // valid preference for card 0.
  EXPECT_EQ(cardCalls(root), (std::vector<std::string>{"q7hw sd info all", "q7hw sd set 1 off",
                                                       "q7hw sd info all"}));
  EXPECT_TRUE(inOrder(root.log(), {"WARNING: Preferred SD card invalid. Setting to card 0..",
                                   "INFO: Cold redundant SD card configuration, preferred SD "
                                   "card: 0",
                                   "INFO: SD card 0 already on and mounted at /mnt/sd0"}));
  // The invalid number must not travel further: had 3 been kept, working out the other card would
  // have complained here.
  EXPECT_EQ(root.count("WARNING: CoreController::updateSdInfoOther: Invalid SD card passed"), 0U);
}

TEST_F(SdSetup, AMountThatNeverEndsWarnsFromTheSixthStepAndNeverFinishes) {
  shell("xsc_scratch write PREFSD 1");
  // Two seconds is long enough for the mount to be still running during all the steps counted
  // below.
  root.board.setFaults("mount", "delay_ms=2000\n");
  start();
  // Printed by the step that starts the mount.
  auto mountStarted = [&] { return root.count("INFO: Mounting SD card 1 at /mnt/sd1") == 1; };
  // The lambda looks before it steps, so the loop ends with the step that started the mount as the
  // last one run. One more step would shift the counts below.
  ASSERT_TRUE(eventually([&] {
    if (mountStarted()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cycles(1);
    return false;
  }));
  const std::string warning =
      "WARNING: CoreController::sdInitStateMachine: Mounting SD card takes too long";
  // The step that started the mount is the first in the state; four more stay silent.
  cycles(4);
  EXPECT_EQ(root.count(warning), 0U);
  // From the sixth step on: once, then the count once the burst has ended.
  cycles(3);
  // These were steps six, seven and eight in the state. All three are late, yet only one line is
  // in the log, because repeats are held back and counted.
  EXPECT_EQ(root.count(warning), 1U);
  EXPECT_FALSE(controller->sdInitFinished());
  EXPECT_EQ(controller->sdSetupState(), CoreController::SD_PREFERRED_MOUNT);
}

// A preferred card whose mount keeps failing is tried three times, then the other card is brought
// up with an event: the set-up finishes, the boot is counted on the card that came up, and the
// choice is kept for the next start.
TEST_F(SdSetup, AFailingMountFallsOverToTheOtherCard) {
  // Card 0 starts out mounted, and the set-up would accept it as it is. Unmounting it forces a
  // mount, which is where the fault acts.
  shell("umount " + root.path("/mnt/sd0"));
  // The fault is tied to card 0's device name, so the later mount of card 1 still succeeds.
  root.board.setFaults("mount", "when=mmcblk0p1\nexit=32\n");
  listenToAll();
  ASSERT_TRUE(runSetUp()) << root.capture.text();
  // Three attempts give two of these lines: the first and the second failure announce another try,
  // the third leads to the change of card instead.
  EXPECT_EQ(root.count("WARNING: CoreController::sdStateMachine: Mounting SD card failed, trying "
                       "again"),
            2U);
  EXPECT_EQ(root.count("WARNING: CoreController::sdStateMachine: SD card 0 could not be brought "
                       "up, taking SD card 1"),
            1U);
  std::vector<std::string> calls = cardCalls(root);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "mount /dev/mmcblk0p1 /mnt/sd0"), 3);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "mount /dev/mmcblk1p1 /mnt/sd1"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "q7hw sd set 0 off"), calls.end());
  bool raised = false;
  // Other events may be routed in the same run, so the loop looks for one that matches in full:
  // parameter 1 is the card given up, parameter 2 the card taken.
  for (const EventMessage& e : routedEvents()) {
    raised |= e.readEvent() == CoreController::SD_CARD_FAILED_OVER && e.readParameter1() == 0 &&
              e.readParameter2() == 1;
  }
  EXPECT_TRUE(raised);
  cycles(1);
  EXPECT_TRUE(root.board.exists("/mnt/sd1/conf/reboot.txt"));
  // The new choice is checked twice, in the running manager and in the scratch area of the board,
  // because only the latter outlasts this process.
  EXPECT_EQ(SdCardManager::singleton()->getPreferredSdCard(), sd::SLOT_1);
  EXPECT_NE(root.board.read("/sim/board/scratch").find("PREFSD=1"), std::string::npos);
}

// Both cards failing: the set-up still ends, with one error line, instead of waiting for good.
TEST_F(SdSetup, WithNoCardToMountTheSetUpStillEnds) {
  shell("umount " + root.path("/mnt/sd0"));
  // Without a "when" part the fault hits the mounts of both cards.
  root.board.setFaults("mount", "exit=32\n");
  ASSERT_TRUE(runSetUp()) << root.capture.text();
  EXPECT_EQ(root.count("ERROR: CoreController::sdStateMachine: No SD card could be brought up"),
            1U);
  EXPECT_EQ(root.count("INFO: SD card initialization finished"), 1U);
}

TEST_F(SdSetup, ReadOnlyCheckOverGrepAndFsckOutcomes) {
  // calls holds the repair commands and lines the messages of performSdCardCheck, both exact and
  // in order, so an extra repair or message fails the row too.
  struct Case {
    const char* name;
    bool readOnly;
    bool breakGrep;
    const char* fsckFaults;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  };
  const std::string remounted =
      "WARNING: CoreController::performSdCardCheck: Remounted SD Card 0 read-write";
  const Case cases[] = {
      {"read-write", false, false, "", {}, {}},
      {"grep fails",
       true,
       true,
       "",
       // Repaired at the start; the first cycle's check cannot tell.
       {"fsck -y /dev/mmcblk0p1", "mount -o remount,rw /dev/mmcblk0p1 /mnt/sd0"},
       {remounted,
        "ERROR: CoreController::performSdCardCheck: Could not check read-only mount state"}},
      {"read-only",
       true,
       false,
       "",
       {"fsck -y /dev/mmcblk0p1", "mount -o remount,rw /dev/mmcblk0p1 /mnt/sd0"},
       {remounted}},
      {"fsck fails",
       true,
       false,
       "exit=4\n",
       {"fsck -y /dev/mmcblk0p1", "mount -o remount,rw /dev/mmcblk0p1 /mnt/sd0"},
       {"ERROR: CoreController::performSdCardCheck: fsck command on SD Card 0 failed with exit "
        "status 4",
        remounted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.readOnly) {
      shell("mount -o remount,ro " + root.path("/dev/mmcblk0p1") + " " + root.path("/mnt/sd0"));
    }
    root.board.setFaults("fsck", c.fsckFaults);
    // Kept so that the row which deletes this file can put it back for the next one.
    std::string mounts = root.board.read("/proc/mounts");
    std::filesystem::remove(root.path("/tmp/sd_status.txt"));
    build();
    // The set-up's status command has written its file (which replaces the status file once
    // the set-up sees the command end): the steps of start() take the set-up to its end.
    ASSERT_TRUE(eventually([&] {
      return root.board.read("/tmp/sd_status.txt.new").find("Slot 1") != std::string::npos;
    }));
    // The text being in the file does not mean that the command has ended. The pause lets it exit,
    // so that the first steps of start() find it finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    root.board.clearCalls();
    size_t before = root.log().size();
    // A card mounted read-only is found before the mounted-card work of the start, and repaired
    // there, so the boot is counted on it; the first cycle's check then finds it read-write.
    start();
    ASSERT_TRUE(controller->sdInitFinished());
    if (c.readOnly) {
      EXPECT_NE(root.board.read("/mnt/sd0/conf/reboot.txt").find("img00: "), std::string::npos);
    }
    // Deleted only after start(), whose own check and repair still needed it. This way just the
    // check in the first cycle fails.
    if (c.breakGrep) std::filesystem::remove(root.path("/proc/mounts"));
    cycles(1);
    EXPECT_EQ(repairCalls(root), c.calls);
    std::vector<std::string> log = root.log();
    std::vector<std::string> checkLines;
    for (size_t i = before; i < log.size(); i++) {
      if (log[i].find("performSdCardCheck") != std::string::npos) checkLines.push_back(log[i]);
    }
    EXPECT_EQ(checkLines, c.lines);
    cycles(3);  // and not again before 120 s
    EXPECT_EQ(repairCalls(root), c.calls);
    if (c.breakGrep) {
      root.board.write("/proc/mounts", mounts);
      // The saved text was read after the card had been made read-only, so the remount has to
      // follow the write to leave the card read-write for the next row.
      shell("mount -o remount,rw " + root.path("/dev/mmcblk0p1") + " " + root.path("/mnt/sd0"));
    }
    controller.reset();
  }
}

TEST_F(SdSetup, OneCommandTowardsATargetFromTheKnownState) {
  ASSERT_TRUE(runSetUp()) << root.capture.text();  // known: card 0 mounted, card 1 off
  root.board.clearCalls();
  struct Case {
    sd::SdStatus card;
    sd::SdCardState target;
    bool hideMountPoint;
    ReturnCode result;
    std::string line;
    std::vector<std::string> calls;
  };
  // The rows build on each other: the fourth mounts card 1, and the fifth then switches card 0
  // off. In between, asking for card 1 to be off costs no command, as it is off already.
  const Case cases[] = {
      {sd::SLOT_0, sd::MOUNTED, false, SdCardManager::SD_ALREADY_MOUNTED,
       "INFO: SD card 0 already on and mounted at /mnt/sd0", {}},
      {sd::SLOT_0, sd::MOUNTED, true, SdCardManager::DEVICE_FILE_MISSING,
       "ERROR: SD card mounted but expected mount point /mnt/sd0 not found!", {}},
      {sd::SLOT_1, sd::OFF, false, RESULT_OK, "", {}},
      {sd::SLOT_1, sd::MOUNTED, false, RESULT_OK,
       "INFO: Switching on and mounting SD card 1 at /mnt/sd1",
       {"q7hw sd set 1 on", "mount /dev/mmcblk1p1 /mnt/sd1"}},
      {sd::SLOT_0, sd::OFF, false, RESULT_OK, "INFO: Switching off SD card 0",
       {"umount /mnt/sd0", "q7hw sd set 0 off"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string point = root.path("/mnt/sd0");
    // Hides the folder while the card still counts as mounted, then gives it back right after the
    // call, since the last row has to unmount from it.
    if (c.hideMountPoint) std::filesystem::rename(point, point + ".away");
    // The set-up has already printed some of these lines, such as "already on and mounted", so the
    // growth of the count is checked and not the count itself.
    size_t before = c.line.empty() ? 0 : root.count(c.line);
    EXPECT_EQ(controller->sdCardSetup(c.card, c.target, std::to_string(c.card), false), c.result);
    if (c.hideMountPoint) std::filesystem::rename(point + ".away", point);
    if (!c.line.empty()) {
      EXPECT_EQ(root.count(c.line) - before, 1U);
    }
    EXPECT_EQ(cardCalls(root), c.calls);
    root.board.clearCalls();
  }
  EXPECT_FALSE(root.board.exists("/dev/mmcblk0p1"));
  EXPECT_TRUE(root.board.exists("/dev/mmcblk1p1"));
}

// ---------------------------------------------------------------- write protection

TEST_F(SdSetup, ProtectionLinesFillTheStates) {
  struct Case {
    const char* contents;
    bool states[4];
    std::vector<std::string> warnings;
  };
  const std::string failed = "WARNING: CoreController::updateProtInfo: Protection info update failed!";
  const std::string counter =
      "WARNING: CoreController::checkAndProtectBootCopy: Line counter larger than 4";
  // A line that cannot be read ends the reading: in the fourth row "Chip x" stops it, copy 0/1
  // stays locked from before and the lock of 1/1 is not taken. Lines past the fourth are warned
  // about but still applied, so in the last row lines five and six turn 1/1 and 1/0 back to
  // unlocked.
  const Case cases[] = {
      {"Chip 0 Copy 0 is unlocked.\nChip 0 Copy 1 is unlocked.\nChip 1 Copy 0 is locked.\n"
       "Chip 1 Copy 1 is unlocked.\n",
       {false, false, true, false},
       {}},
      {"Chip 0 Copy 1 is locked.\nChip 1 Copy 1 is locked\n", {false, true, false, true}, {}},
      // Another image than the board has, a short line and an empty one change nothing.
      {"Chip 2 Copy 0 is locked.\nChip 0 Copy\n\nChip 0 Copy -1 is locked.\n",
       {false, false, false, false},
       {}},
      {"Chip 0 Copy 1 is locked.\nChip x Copy 0 is locked.\nChip 1 Copy 1 is locked.\n",
       {false, true, false, false},
       {failed}},
      {"Chip 99999999999 Copy 0 is locked.\n", {false, false, false, false}, {failed}},
      {"Chip 0 Copy 0 is locked.\nChip 0 Copy 1 is locked.\nChip 1 Copy 0 is locked.\n"
       "Chip 1 Copy 1 is locked.\nChip 1 Copy 1 is unlocked.\nChip 1 Copy 0 is unlocked.\n",
       {true, true, false, false},
       {counter, counter}},
  };
  // The script leaves the test's file as it stands.
  root.board.setFaults("get-chip-prot-status.sh", "exit=0\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    root.board.write("/tmp/chip_prot_status.txt", c.contents);
    size_t before = root.log().size();
    start();
    for (int image = 0; image < 4; image++) {
      // The states are stored as chip * 2 + copy; image 2, for example, is chip 1 copy 0.
      EXPECT_EQ(controller->imageProtected(image / 2, image % 2), c.states[image]) << image;
    }
    std::vector<std::string> log = root.log();
    std::vector<std::string> warnings;
    for (size_t i = before; i < log.size(); i++) {
      if (log[i].find("updateProtInfo") != std::string::npos ||
          log[i].find("checkAndProtectBootCopy") != std::string::npos) {
        warnings.push_back(log[i]);
      }
    }
    EXPECT_EQ(warnings, c.warnings);
    controller.reset();
  }
}

TEST_F(SdSetup, ProtectionComesFromTheBoardScriptAndItsFailureIsReported) {
  shell("writeprotect 1 0 1");
  start();
  EXPECT_TRUE(controller->imageProtected(1, 0));
  EXPECT_FALSE(controller->imageProtected(0, 0));
  EXPECT_EQ(root.board.read("/tmp/chip_prot_status.txt"),
            "Chip 0 Copy 0 is unlocked.\nChip 0 Copy 1 is unlocked.\n"
            "Chip 1 Copy 0 is locked.\nChip 1 Copy 1 is unlocked.\n");
  controller.reset();
  // Only the script's exit status changes. The failure is reported twice, first by the function
  // that ran the command and then by its caller, and inOrder() pins that order.
  root.board.setFaults("get-chip-prot-status.sh", "exit=3\n");
  start();
  EXPECT_TRUE(inOrder(root.log(), {"WARNING: CoreController::generateChipStateFile: Command "
                                   "failed with exit status 3",
                                   "WARNING: CoreController::updateProtInfo: Generating chip "
                                   "state file failed"}));
}

}  // namespace
