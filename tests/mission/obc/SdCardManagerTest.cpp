#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "hal/linux/BoardShell.h"
#include "mission/obc/SdCardManager.h"
#include "tests/mission/obc/ObcTestRoot.h"

namespace {

using testsupport::BoardRunRoot;

// Longer than one log buffer: looked for in the raw output.
constexpr const char* FORCED_ON =
    "SdCardManager::switchOnSdCard: Two-step command but manager is not configured for "
    "blocking operation. Forcing";
constexpr const char* FORCED_OFF =
    "SdCardManager::switchOffSdCard: Two-step command but manager is not configured for "
    "blocking operation. Forcing";

class SdCardManagerTest : public ::testing::Test {
 protected:
  // The first call builds the manager, so it must come after the fixture has set up the run root.
  SdCardManager& manager() { return *SdCardManager::singleton(); }
  // Builds the manager, then starts the call log afresh.
  SdCardManager& fresh() {
    // Building the manager already reads the preferred card through xsc_scratch. Clearing the
    // calls before this line would leave that read in the lists the tests compare.
    SdCardManager& m = manager();
    root.board.clearCalls();
    return m;
  }
  // Leaves the manager blocking.
  void refreshStatus() {
    // Blocking mode makes updateStatusFile return only when the file is written, so a test can ask
    // about the cards at once. Tests that need the other mode must set it again afterwards.
    manager().setBlocking(true);
    ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  }
  // Follows a non-blocking command to its end.
  SdCardManager::CommandProgress finish() {
    SdCardManager::CommandProgress progress = SdCardManager::CommandProgress::PROGRESS_RUNNING;
    SdCardManager::Operation op = SdCardManager::OP_NONE;
    // Stops at the first answer other than PROGRESS_RUNNING. That answer is given once: a later
    // checkCurrentOp returns PROGRESS_NONE, so callers must use the value returned here.
    eventually([&] {
      progress = manager().checkCurrentOp(op);
      return progress != SdCardManager::CommandProgress::PROGRESS_RUNNING;
    });
    return progress;
  }
  // Asks the tool itself, so the answer shows the real state of the cards and not what the status
  // file holds.
  std::string state() { return BoardRunRoot::run("q7hw sd info all").output; }
  // Drops the status queries, which the manager also runs for its own refreshes, and keeps the
  // power, mount and unmount commands in their order.
  std::vector<std::string> switches() {
    std::vector<std::string> out;
    for (const std::string& call : root.board.calls()) {
      if (call.rfind("q7hw sd info", 0) != 0) out.push_back(call);
    }
    return out;
  }

  ObcTestRoot root;
};

// One row of the switching table. The card is a plain number cast to sd::SdStatus: 0 and 1 are the
// slots, 2 is both and 3 is none.
struct SwitchCase {
  const char* name;
  bool on;       // switch on (else off)
  int card;
  bool cardOneOn;  // before: card 1 on (card 0 always mounted)
  bool twoStep;  // doMount / doUnmount
  bool blocking;
  ReturnCode result;
  std::vector<std::string> calls;
  bool forcedWarning;
};

// Found by the test framework through the argument's namespace; without it a failing row would be
// printed as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class SdCardSwitching : public SdCardManagerTest,
                        public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SdCardSwitching, CommandsRunAndCodes) {
  const SwitchCase& c = GetParam();
  if (c.cardOneOn) {
    ASSERT_EQ(BoardRunRoot::run("q7hw sd set 1 on").status, 0);
  }
  // The order matters: card 1 is switched on first so that the refresh sees it, the refresh leaves
  // the manager blocking so the row's mode is set after it, and the call log is cleared last so
  // that only the command under test is counted.
  fresh();
  refreshStatus();
  manager().setBlocking(c.blocking);
  root.board.clearCalls();
  sd::SdStatus card = static_cast<sd::SdStatus>(c.card);
  ReturnCode result = c.on ? manager().switchOnSdCard(card, c.twoStep)
                           : manager().switchOffSdCard(card, c.twoStep);
  EXPECT_EQ(result, c.result);
  // Only a one-step command in non-blocking mode is still running here. A two-step command has
  // already been forced to run to its end, so there would be nothing left to follow.
  if (result == RESULT_OK && !c.blocking && !c.twoStep) {
    EXPECT_EQ(finish(), SdCardManager::CommandProgress::PROGRESS_DONE);
  }
  EXPECT_EQ(switches(), c.calls);
  EXPECT_EQ(root.mentions(c.on ? FORCED_ON : FORCED_OFF), c.forcedWarning ? 1U : 0U);
}

// Recorded calls are compared using board paths without the run root in front, unlike the output
// of state() and the manager's mount prefix, which carry it.
const std::string MOUNT1 = "mount /dev/mmcblk1p1 /mnt/sd1";

// A mounted card is reported as such whether or not a mount was asked for. A card that is on but
// not mounted gives SD_ALREADY_ON for a plain switch-on, yet with a mount only the mount runs.
// Switching off with unmount runs the unmount first, and if that fails the power stays on: the row
// for card 1 lists "umount /mnt/sd1" and no "q7hw sd set 1 off". Both cards or none are refused
// before any command.
INSTANTIATE_TEST_SUITE_P(
    Table, SdCardSwitching,
    ::testing::Values(
        SwitchCase{"OnMountedCard", true, 0, false, false, true,
                   SdCardManager::SD_ALREADY_MOUNTED, {}, false},
        SwitchCase{"OnMountedCardWithMount", true, 0, false, true, true,
                   SdCardManager::SD_ALREADY_MOUNTED, {}, false},
        SwitchCase{"OnCardThatIsOn", true, 1, true, false, true, SdCardManager::SD_ALREADY_ON,
                   {}, false},
        SwitchCase{"OnCardThatIsOnWithMount", true, 1, true, true, true, RESULT_OK, {MOUNT1},
                   false},
        SwitchCase{"OnOffCard", true, 1, false, false, true, RESULT_OK, {"q7hw sd set 1 on"},
                   false},
        SwitchCase{"OnOffCardNonBlocking", true, 1, false, false, false, RESULT_OK,
                   {"q7hw sd set 1 on"}, false},
        SwitchCase{"OnAndMountNonBlockingIsForcedBlocking", true, 1, false, true, false,
                   RESULT_OK, {"q7hw sd set 1 on", MOUNT1}, true},
        SwitchCase{"OnBoth", true, 2, false, true, true, RESULT_FAILED, {}, false},
        SwitchCase{"OnNone", true, 3, false, false, true, RESULT_FAILED, {}, false},
        SwitchCase{"OffCardThatIsOff", false, 1, false, true, true,
                   SdCardManager::SD_ALREADY_OFF, {}, false},
        SwitchCase{"OffMountedWithoutUnmount", false, 0, false, false, true, RESULT_OK,
                   {"q7hw sd set 0 off"}, false},
        SwitchCase{"OffMountedWithUnmount", false, 0, false, true, true, RESULT_OK,
                   {"umount /mnt/sd0", "q7hw sd set 0 off"}, false},
        SwitchCase{"OffWithUnmountNonBlockingIsForcedBlocking", false, 0, false, true, false,
                   RESULT_OK, {"umount /mnt/sd0", "q7hw sd set 0 off"}, true},
        SwitchCase{"OffCardThatIsOnWithUnmountFailsTheUnmount", false, 1, true, true, true,
                   RESULT_FAILED, {"umount /mnt/sd1"}, false},
        SwitchCase{"OffBoth", false, 2, false, false, true, RESULT_FAILED, {}, false},
        SwitchCase{"OffNone", false, 3, false, false, true, RESULT_FAILED, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SdCardManagerTest, TwoStepCommandsLeaveTheManagerBlocking) {
  fresh().setBlocking(false);
  refreshStatus();
  manager().setBlocking(false);
  // The mount needs the power command to have finished, so the call switches the shared mode to
  // blocking, and it stays that way after the return.
  ASSERT_EQ(manager().switchOnSdCard(sd::SLOT_1, true), RESULT_OK);
  // Blocking now: a power command runs to its end inside the call.
  ASSERT_EQ(manager().setSdCardState(sd::SLOT_1, false), RESULT_OK);
  SdCardManager::Operation op = SdCardManager::OP_NONE;
  // Nothing is left to follow. Had the mode still been non-blocking, the switch-off would show up
  // here as running or done.
  EXPECT_EQ(manager().checkCurrentOp(op), SdCardManager::CommandProgress::PROGRESS_NONE);
  EXPECT_EQ(op, SdCardManager::OP_NONE);
  // Card 1 was mounted a moment ago; the plain power command switched it off without an unmount of
  // its own.
  EXPECT_EQ(state(), "Slot 0: on\n    Mounted at " + root.path("/mnt/sd0") +
                         " (rw)\nSlot 1: off\n");
}

TEST_F(SdCardManagerTest, SlowCommandIsPendingUntilItEnds) {
  fresh();
  // Keeps the power command running for 400 ms, long enough for all the calls below to meet it
  // unfinished.
  root.board.setFaults("q7hw", "delay_ms=400\n");
  ASSERT_EQ(manager().setSdCardState(sd::SLOT_1, true), RESULT_OK);
  SdCardManager::Operation op = SdCardManager::OP_NONE;
  EXPECT_EQ(manager().checkCurrentOp(op), SdCardManager::CommandProgress::PROGRESS_RUNNING);
  EXPECT_EQ(op, SdCardManager::OP_SWITCH_ON);
  // One command at a time: while one is running, every other is turned away with COMMAND_PENDING,
  // even for the other card and even when it would only read. The caller has to try again later.
  EXPECT_EQ(manager().mountSdCard(sd::SLOT_1), CommandExecutor::COMMAND_PENDING);
  EXPECT_EQ(manager().unmountSdCard(sd::SLOT_0), CommandExecutor::COMMAND_PENDING);
  EXPECT_EQ(manager().setSdCardState(sd::SLOT_0, false), CommandExecutor::COMMAND_PENDING);
  EXPECT_EQ(manager().updateStatusFile(), CommandExecutor::COMMAND_PENDING);
  int status = 0;
  EXPECT_EQ(manager().performFsck(sd::SLOT_1, false, status), CommandExecutor::COMMAND_PENDING);
  bool readOnly = false;
  EXPECT_EQ(manager().isSdCardMountedReadOnly(sd::SLOT_0, readOnly),
            CommandExecutor::COMMAND_PENDING);
  EXPECT_EQ(manager().remountReadWrite(sd::SLOT_0), CommandExecutor::COMMAND_PENDING);
  EXPECT_EQ(finish(), SdCardManager::CommandProgress::PROGRESS_DONE);
  // The refused commands never ran; the power command did.
  EXPECT_EQ(root.board.calls(), (std::vector<std::string>{"q7hw sd set 1 on"}));
  EXPECT_TRUE(root.board.exists("/dev/mmcblk1p1"));
  // Set to a value that differs from the last operation, so that the next check shows that
  // PROGRESS_NONE leaves the caller's variable untouched.
  op = SdCardManager::OP_MOUNT;
  EXPECT_EQ(manager().checkCurrentOp(op), SdCardManager::CommandProgress::PROGRESS_NONE);
  EXPECT_EQ(op, SdCardManager::OP_MOUNT);
}

TEST_F(SdCardManagerTest, NonBlockingMountAndUnmountNameTheirOperation) {
  fresh();
  ASSERT_EQ(manager().unmountSdCard(sd::SLOT_0), RESULT_OK);
  SdCardManager::Operation op = SdCardManager::OP_NONE;
  // Not finish(), because that keeps the operation to itself. The end is reported only once, so
  // the operation must be picked up in the same call that returns PROGRESS_DONE.
  eventually([&] {
    return manager().checkCurrentOp(op) == SdCardManager::CommandProgress::PROGRESS_DONE;
  });
  EXPECT_EQ(op, SdCardManager::OP_UNMOUNT);
  ASSERT_EQ(manager().mountSdCard(sd::SLOT_0), RESULT_OK);
  EXPECT_EQ(finish(), SdCardManager::CommandProgress::PROGRESS_DONE);
  // No command is running any more, so this call leaves op at OP_UNMOUNT from before. The OP_MOUNT
  // expected at the end can then only come from the status-file command.
  manager().checkCurrentOp(op);
  // A status-file command leaves the operation as it was.
  ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  eventually([&] {
    return manager().checkCurrentOp(op) == SdCardManager::CommandProgress::PROGRESS_DONE;
  });
  EXPECT_EQ(op, SdCardManager::OP_MOUNT);
}

TEST_F(SdCardManagerTest, FailingMountIsReportedWithItsExitStatus) {
  fresh().setBlocking(true);
  ASSERT_EQ(manager().unmountSdCard(sd::SLOT_0), RESULT_OK);
  root.board.setFaults("mount", "exit=32\n");
  EXPECT_EQ(manager().mountSdCard(sd::SLOT_0), RESULT_FAILED);
  // An exit status, not a system error number ("Broken pipe" for 32).
  EXPECT_EQ(root.log().back(),
            "WARNING: SdCardManager::mountSdCard: Command failed with exit status 32");
  manager().setBlocking(false);
  // In non-blocking mode the same failure appears later: starting the command succeeds, and the
  // exit status becomes PROGRESS_FAILED when it ends.
  ASSERT_EQ(manager().mountSdCard(sd::SLOT_0), RESULT_OK);
  EXPECT_EQ(finish(), SdCardManager::CommandProgress::PROGRESS_FAILED);
}

TEST_F(SdCardManagerTest, CardsThatCannotBeMountedOrUnmounted) {
  fresh().setBlocking(true);
  // Card 1 is off at the start, so its device file does not exist yet. The mount is refused
  // without running anything.
  EXPECT_EQ(manager().mountSdCard(sd::SLOT_1), SdCardManager::DEVICE_FILE_MISSING);
  EXPECT_EQ(root.log().back(), "WARNING: SdCardManager::mountSdCard: Device file does not exists. "
                               "Make sure to turn on the SD card");
  // The two values that name no single card get different codes: NONE is treated as a missing
  // device or mount point, BOTH as a plain failure.
  EXPECT_EQ(manager().mountSdCard(sd::NONE), SdCardManager::DEVICE_FILE_MISSING);
  EXPECT_EQ(manager().mountSdCard(sd::BOTH), RESULT_FAILED);
  EXPECT_EQ(manager().unmountSdCard(sd::NONE), SdCardManager::MOUNT_POINT_MISSING);
  EXPECT_EQ(root.log().back(),
            "ERROR: SdCardManager::unmountSdCard: Default mount point does not exist");
  EXPECT_EQ(manager().unmountSdCard(sd::BOTH), RESULT_FAILED);
  // Takes away the directory itself, which is refused before the unmount runs. An existing but
  // empty directory, tried next, only earns a warning.
  std::filesystem::remove(root.path("/mnt/sd1"));
  EXPECT_EQ(manager().unmountSdCard(sd::SLOT_1), SdCardManager::MOUNT_POINT_MISSING);
  EXPECT_EQ(root.log().back(), "ERROR: SdCardManager::unmountSdCard: Default mount point " +
                                   root.path("/mnt/sd1") + "does not exist");
  std::filesystem::create_directory(root.path("/mnt/sd1"));
  // Nothing mounted: the mount point is empty, the unmount still runs (and fails).
  EXPECT_EQ(manager().unmountSdCard(sd::SLOT_1), RESULT_FAILED);
  EXPECT_EQ(root.count("WARNING: SdCardManager::unmountSdCard: Mount point is empty!"), 1U);
  EXPECT_EQ(manager().setSdCardState(sd::NONE, true), RESULT_FAILED);
  EXPECT_EQ(manager().setSdCardState(sd::BOTH, false), RESULT_FAILED);
  // Of all the attempts above, only the unmount on the empty mount point reached a tool.
  EXPECT_EQ(root.board.calls(), (std::vector<std::string>{"umount /mnt/sd1"}));
}

// No setBlocking here: the checks and the remount hand back their own results directly, even
// though the manager is non-blocking at this point.
TEST_F(SdCardManagerTest, ChecksAndRemountTreatEveryOtherValueAsCardOne) {
  fresh();
  int status = 0;
  EXPECT_EQ(manager().performFsck(sd::SLOT_0, false, status), RESULT_FAILED);
  EXPECT_EQ(status, 8);  // mounted read-write
  // Reset so that the second 8 must come from the second check and is not left over from the
  // first.
  status = 0;
  EXPECT_EQ(manager().performFsck(sd::BOTH, true, status), RESULT_FAILED);
  EXPECT_EQ(status, 8);  // card 1 is off
  bool readOnly = true;
  EXPECT_EQ(manager().isSdCardMountedReadOnly(sd::SLOT_0, readOnly), RESULT_OK);
  EXPECT_FALSE(readOnly);
  EXPECT_EQ(manager().remountReadWrite(sd::NONE), RESULT_FAILED);
  // BOTH and NONE end up on the card 1 device. The read-only check leaves no entry in this list.
  EXPECT_EQ(root.board.calls(),
            (std::vector<std::string>{"fsck -y /dev/mmcblk0p1", "fsck -y /dev/mmcblk1p1",
                                      "mount -o remount,rw /dev/mmcblk1p1 /mnt/sd1"}));
}

TEST_F(SdCardManagerTest, ReadOnlyCardIsCheckedAndRemounted) {
  fresh().setBlocking(true);
  ASSERT_EQ(manager().unmountSdCard(sd::SLOT_0), RESULT_OK);
  root.board.setFaults("mount", "readonly=1\n");
  ASSERT_EQ(manager().mountSdCard(sd::SLOT_0), RESULT_OK);
  // Ends the read-only fault before the remount, which uses the same mount tool.
  root.board.setFaults("mount", "");
  bool readOnly = false;
  ASSERT_EQ(manager().isSdCardMountedReadOnly(sd::SLOT_0, readOnly), RESULT_OK);
  EXPECT_TRUE(readOnly);
  // A non-zero exit status makes the result RESULT_FAILED, but the number still reaches the
  // caller. For fsck, 1 means that errors were corrected, so callers can tell it from the 8 of a
  // check that could not be done.
  root.board.setFaults("fsck", "exit=1\n");
  int status = 0;
  EXPECT_EQ(manager().performFsck(sd::SLOT_0, true, status), RESULT_FAILED);
  EXPECT_EQ(status, 1);
  root.board.setFaults("fsck", "");
  EXPECT_EQ(manager().performFsck(sd::SLOT_0, true, status), RESULT_OK);
  EXPECT_EQ(manager().remountReadWrite(sd::SLOT_0), RESULT_OK);
  ASSERT_EQ(manager().isSdCardMountedReadOnly(sd::SLOT_0, readOnly), RESULT_OK);
  EXPECT_FALSE(readOnly);
  // A missing mounts file is neither read-only nor writable: grep fails with 2.
  std::filesystem::remove(root.path("/proc/mounts"));
  // Set to true beforehand to show that a failed question leaves the caller's variable alone.
  readOnly = true;
  EXPECT_EQ(manager().isSdCardMountedReadOnly(sd::SLOT_0, readOnly), RESULT_FAILED);
  EXPECT_TRUE(readOnly);
}

TEST_F(SdCardManagerTest, RepairMountsOnceAndKeepsTheSharedMode) {
  fresh().setBlocking(false);
  refreshStatus();
  manager().setBlocking(false);
  root.board.clearCalls();
  // The pair says card 0 is on: the repair of card 1 does not touch card 0.
  SdCardStatePair pair{sd::ON, sd::OFF};
  EXPECT_EQ(manager().sanitizeCardState(&pair, sd::SLOT_1), RESULT_OK);
  EXPECT_EQ(switches(), (std::vector<std::string>{"q7hw sd set 1 on", MOUNT1}));
  // The repair runs its two steps to the end without the forced switch to blocking and its
  // warning, which would have changed the mode for other callers.
  EXPECT_EQ(root.mentions(FORCED_ON), 0U);
  // Still non-blocking for everybody else.
  ASSERT_EQ(manager().setSdCardState(sd::SLOT_1, true), RESULT_OK);
  EXPECT_EQ(finish(), SdCardManager::CommandProgress::PROGRESS_DONE);
  // The preferred card (0) is mounted already.
  EXPECT_EQ(manager().sanitizeCardState(), SdCardManager::SD_ALREADY_MOUNTED);
}

TEST_F(SdCardManagerTest, RepairOfAnUnmountedCard) {
  fresh();
  // Unmounts through the tool directly, so the manager learns of it only from the refresh that
  // follows.
  ASSERT_EQ(BoardRunRoot::run("umount " + root.path("/mnt/sd0")).status, 0);
  ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  EXPECT_EQ(finish(), SdCardManager::CommandProgress::PROGRESS_DONE);
  root.board.clearCalls();
  // Without a pair the state comes from the status file, and NONE selects the preferred card, here
  // 0. That card still has power, so the mount alone is enough.
  EXPECT_EQ(manager().sanitizeCardState(nullptr, sd::NONE), RESULT_OK);
  EXPECT_EQ(switches(), (std::vector<std::string>{"mount /dev/mmcblk0p1 /mnt/sd0"}));
  // The repair rewrote the status file itself: the next question sees the card mounted.
  EXPECT_TRUE(manager().isSdCardMounted(sd::SLOT_0));
}

TEST_F(SdCardManagerTest, RepairWhoseStatusFileCannotBeRewrittenFails) {
  fresh();
  ASSERT_EQ(BoardRunRoot::run("umount " + root.path("/mnt/sd0")).status, 0);
  ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  EXPECT_EQ(finish(), SdCardManager::CommandProgress::PROGRESS_DONE);
  // Set only after the refresh has ended, so the file in place says "on, not mounted". The fault
  // hits the status query and leaves the mount tool working.
  root.board.setFaults("q7hw", "exit=3\n");
  // Mounted, but the file still says otherwise: the check-up would repair it again.
  EXPECT_EQ(manager().sanitizeCardState(nullptr, sd::NONE), RESULT_FAILED);
  EXPECT_FALSE(manager().isSdCardMounted(sd::SLOT_0));
  // grep exits with 0 when it finds a match, so the card really is mounted although the manager's
  // file denies it.
  EXPECT_EQ(BoardRunRoot::run("grep -q " + root.path("/mnt/sd0") + " " +
                              root.path("/proc/mounts")).status,
            0);
}

TEST_F(SdCardManagerTest, MountPrefixAndActiveCard) {
  fresh();
  // No card is active until one is set; building the manager does not choose one.
  EXPECT_EQ(manager().getActiveSdCard(), sd::NONE);
  const std::pair<sd::SdStatus, std::string> cases[] = {{sd::SLOT_0, "/mnt/sd0"},
                                                        {sd::SLOT_1, "/mnt/sd1"},
                                                        {sd::BOTH, "/mnt/sd1"},
                                                        {sd::NONE, "/mnt/sd1"}};
  // Any value can be made active and is returned as given, but only SLOT_0 gives card 0's path.
  // BOTH and NONE fall to card 1's.
  for (const auto& [card, prefix] : cases) {
    manager().setActiveSdCard(card);
    EXPECT_EQ(manager().getActiveSdCard(), card);
    EXPECT_EQ(manager().getCurrentMountPrefix(), root.path(prefix));
  }
}

TEST_F(SdCardManagerTest, PreferredCardIsStoredInTheScratchBuffer) {
  fresh();
  // Refused before anything is stored: neither the value in memory nor the list of writes below
  // shows it.
  EXPECT_EQ(manager().setPreferredSdCard(sd::BOTH), RESULT_FAILED);
  EXPECT_EQ(manager().getPreferredSdCard(), sd::SLOT_0);
  EXPECT_EQ(manager().setPreferredSdCard(sd::NONE), RESULT_OK);
  EXPECT_EQ(manager().getPreferredSdCard(), sd::NONE);
  EXPECT_EQ(manager().setPreferredSdCard(sd::SLOT_1), RESULT_OK);
  // The enum value itself is stored, so NONE becomes 3.
  EXPECT_EQ(root.board.calls(), (std::vector<std::string>{"xsc_scratch write PREFSD 3",
                                                          "xsc_scratch write PREFSD 1"}));
  root.board.setFaults("xsc_scratch", "exit=4\n");
  EXPECT_EQ(manager().setPreferredSdCard(sd::SLOT_0), RESULT_FAILED);
  // The failed write is reported to the caller, yet the manager goes on with the new preference in
  // memory.
  EXPECT_EQ(manager().getPreferredSdCard(), sd::SLOT_0);
}

TEST_F(SdCardManagerTest, NothingRunsWithoutTheBoardTools) {
  fresh().setBlocking(true);
  // Set after fresh(), so that the manager was still built with working tools.
  BoardShell::setToolCheck([] { return false; });
  int status = 0;
  bool readOnly = false;
  EXPECT_EQ(manager().updateStatusFile(), RESULT_FAILED);
  EXPECT_EQ(manager().setSdCardState(sd::SLOT_1, true), RESULT_FAILED);
  EXPECT_EQ(manager().unmountSdCard(sd::SLOT_0), RESULT_FAILED);
  EXPECT_EQ(manager().performFsck(sd::SLOT_1, false, status), RESULT_FAILED);
  EXPECT_EQ(manager().isSdCardMountedReadOnly(sd::SLOT_0, readOnly), RESULT_FAILED);
  EXPECT_EQ(manager().remountReadWrite(sd::SLOT_0), RESULT_FAILED);
  // Restored before the remaining checks, since the setting belongs to the class and would reach
  // later tests.
  BoardShell::setToolCheck(nullptr);
  EXPECT_TRUE(root.board.calls().empty());
  // The message carries the name of the refusing method, so exactly one line fits although six
  // commands were refused.
  EXPECT_EQ(root.count("ERROR: SdCardManager::setSdCardState: Board tools unavailable, command "
                       "not run"),
            1U);
}

// Several tasks on the one manager: every result is its own caller's.
TEST_F(SdCardManagerTest, ParallelBlockingCommandsKeepTheirOwnResults) {
  // The manager and the status file must exist before the threads start, so that each of them
  // works from a known state.
  fresh().setBlocking(true);
  ASSERT_EQ(manager().updateStatusFile(), RESULT_OK);
  // Shared by all four threads, hence atomic. It collects mismatches, which are checked once at
  // the end.
  std::atomic<int> wrong{0};
  // This command must fail with status 8 while the others must succeed, so a result handed to the
  // wrong caller is noticed on either side.
  auto fsckCardOne = [&] {
    for (int i = 0; i < 15; i++) {
      int status = 0;
      if (manager().performFsck(sd::SLOT_1, false, status) != RESULT_FAILED || status != 8) {
        wrong++;
      }
    }
  };
  auto readOnlyCheck = [&] {
    for (int i = 0; i < 15; i++) {
      // Set to true in every round, so an answer that was never filled in counts as wrong.
      bool readOnly = true;
      if (manager().isSdCardMountedReadOnly(sd::SLOT_0, readOnly) != RESULT_OK || readOnly) {
        wrong++;
      }
    }
  };
  auto statusReads = [&] {
    for (int i = 0; i < 15; i++) {
      if (manager().updateStatusFile() != RESULT_OK || !manager().isSdCardMounted(sd::SLOT_0) ||
          manager().isSdCardMounted(sd::SLOT_1)) {
        wrong++;
      }
    }
  };
  auto remounts = [&] {
    for (int i = 0; i < 15; i++) {
      if (manager().remountReadWrite(sd::SLOT_0) != RESULT_OK) wrong++;
    }
  };
  // The lambdas hold references to locals of this test, so all threads have to be joined before
  // the count is read and the test returns.
  std::thread a(fsckCardOne), b(readOnlyCheck), c(statusReads), d(remounts);
  a.join();
  b.join();
  c.join();
  d.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
