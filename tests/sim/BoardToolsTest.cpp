/*
 * Runs the simulated board commands through a shell and checks their exit status, their output and
 * the files they leave under the run root. Each test gets its own BoardRunRoot, so it starts from
 * a fresh board with card 0 mounted and card 1 off. State passes from one command to the next
 * through files in that root, such as the mount table, the device nodes and the call log. Faults
 * set for a tool change how its later calls behave.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/BoardRunRoot.h"

using testsupport::BoardRunRoot;
using testsupport::ShellResult;

namespace {

class BoardTools : public ::testing::Test {
 protected:
  ShellResult run(const std::string& command) { return BoardRunRoot::run(command); }
  // Gives the full path under the run root, as the tools expect it in their arguments and write it
  // to the mount table.
  std::string dev(int card) { return board.path("/dev/mmcblk" + std::to_string(card) + "p1"); }
  std::string mnt(int card) { return board.path("/mnt/sd" + std::to_string(card)); }
  std::string status() { return run("q7hw sd info all").output; }

  BoardRunRoot board;
};

TEST_F(BoardTools, FreshBoardHasCardZeroMountedAndCardOneOff) {
  EXPECT_EQ(status(), "Slot 0: on\n    Mounted at " + mnt(0) + " (rw)\nSlot 1: off\n");
  EXPECT_TRUE(board.exists("/dev/mmcblk0p1"));
  EXPECT_FALSE(board.exists("/dev/mmcblk1p1"));
  EXPECT_EQ(board.read("/proc/mounts"),
            dev(0) + " " + mnt(0) + " vfat rw,relatime,fmask=0022,dmask=0022 0 0\n");
  EXPECT_TRUE(std::filesystem::is_directory(mnt(1)));
  // grep stays the machine's own.
  EXPECT_FALSE(board.exists("/bin/grep"));
  // The mount table is named by its path in the run root, since the real grep would otherwise read
  // the machine's own /proc/mounts.
  EXPECT_EQ(run("grep -q '" + mnt(0) + " vfat rw,' " + board.path("/proc/mounts")).status, 0);
}

TEST_F(BoardTools, AnExistingBoardIsKeptAsAcrossReboots) {
  ASSERT_EQ(run("q7hw sd set 1 on").status, 0);
  board.write("/mnt/sd0/conf/reboot.txt", "on: 1\n");
  // Installing over a board in use must not put it back to its fresh state: card 1 stays on and
  // the file on card 0 remains.
  board.install();
  EXPECT_EQ(status(), "Slot 0: on\n    Mounted at " + mnt(0) + " (rw)\nSlot 1: on\n");
  EXPECT_EQ(board.read("/mnt/sd0/conf/reboot.txt"), "on: 1\n");
}

TEST_F(BoardTools, UnmountTakesTheCardsFilesAndMountBringsThemBack) {
  board.write("/mnt/sd0/conf/version.txt", "v1\n");
  ASSERT_EQ(run("umount " + mnt(0)).status, 0);
  EXPECT_FALSE(board.exists("/mnt/sd0/conf"));
  EXPECT_EQ(board.read("/proc/mounts"), "");
  // Written while unmounted: lies in the mount point, hidden while the card is mounted.
  board.write("/mnt/sd0/underneath.txt", "x");
  ASSERT_EQ(run("mount " + dev(0) + " " + mnt(0)).status, 0);
  EXPECT_EQ(board.read("/mnt/sd0/conf/version.txt"), "v1\n");
  EXPECT_FALSE(board.exists("/mnt/sd0/underneath.txt"));
  ASSERT_EQ(run("umount " + mnt(0)).status, 0);
  // The mount point has its own content apart from the card's, so the hidden file comes back when
  // the card's files go.
  EXPECT_TRUE(board.exists("/mnt/sd0/underneath.txt"));
  EXPECT_FALSE(board.exists("/mnt/sd0/conf"));
}

TEST_F(BoardTools, ACardSwitchedOffLosesItsMount) {
  board.write("/mnt/sd0/data.bin", "abc");
  ASSERT_EQ(run("q7hw sd set 0 off").status, 0);
  EXPECT_EQ(status(), "Slot 0: off\nSlot 1: off\n");
  EXPECT_FALSE(board.exists("/dev/mmcblk0p1"));
  EXPECT_FALSE(board.exists("/mnt/sd0/data.bin"));
  EXPECT_EQ(board.read("/proc/mounts").find(mnt(0)), std::string::npos);
  // Status 32 is mount's code for a failed mount; here the card has no device while it is off.
  EXPECT_EQ(run("mount " + dev(0) + " " + mnt(0)).status, 32);
  ASSERT_EQ(run("q7hw sd set 0 on").status, 0);
  // Switching on brings back the device but not the mount. The card's files become visible again
  // after the explicit mount below.
  EXPECT_EQ(status(), "Slot 0: on\nSlot 1: off\n");
  ASSERT_EQ(run("mount " + dev(0) + " " + mnt(0)).status, 0);
  EXPECT_EQ(board.read("/mnt/sd0/data.bin"), "abc");
}

TEST_F(BoardTools, CardOneCanBeSwitchedOnAndMounted) {
  ASSERT_EQ(run("q7hw sd set 1 on").status, 0);
  ASSERT_EQ(run("mount " + dev(1) + " " + mnt(1)).status, 0);
  EXPECT_EQ(status(), "Slot 0: on\n    Mounted at " + mnt(0) + " (rw)\nSlot 1: on\n" +
                          "    Mounted at " + mnt(1) + " (rw)\n");
}

TEST_F(BoardTools, RefusedCommandsTouchNothing) {
  struct Case {
    std::string command;
    int status;
  };
  // The statuses follow the tool called: 32 from mount and umount, 8 from fsck for an operational
  // error, and 2 from the board's own tools for arguments they do not accept.
  const Case cases[] = {
      {"mount " + dev(0) + " " + mnt(0), 32},        // already mounted
      {"mount " + dev(1) + " " + mnt(1), 32},        // card off
      {"mount " + dev(0) + " " + mnt(1), 32},        // not the card's own mount point
      {"mount /dev/sda1 /mnt", 32},                  // the machine's own device
      {"mount -o remount,rw " + dev(1) + " " + mnt(1), 32},
      {"umount " + mnt(1), 32},                      // not mounted
      {"umount /", 32},
      {"q7hw sd set 2 on", 2},
      {"q7hw sd set 0", 2},
      {"q7hw reboot", 2},
      {"fsck -y /dev/sda1", 8},
      {"writeprotect 0 2 1", 2},
      {"xsc_scratch write 'A B' 1", 2},
      {"xsc_scratch write KEY 'x=y'", 2},
      {"xsc_boot_copy 1 1", 2},
  };
  // Taken before the loop and compared once after it, so a change made by any of the refused
  // commands would show.
  std::string before = status();
  std::string mounts = board.read("/proc/mounts");
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.command).status, c.status) << c.command;
  }
  EXPECT_EQ(status(), before);
  EXPECT_EQ(board.read("/proc/mounts"), mounts);
}

TEST_F(BoardTools, FsckRefusesAReadWriteMountAndGivesTheInjectedStatus) {
  EXPECT_EQ(run("fsck -y " + dev(0)).status, 8);
  EXPECT_EQ(run("fsck -y " + dev(1)).status, 8);  // off: no device
  ASSERT_EQ(run("umount " + mnt(0)).status, 0);
  EXPECT_EQ(run("fsck -y " + dev(0)).status, 0);
  // The injected status replaces the 0 that the same command gave just before. For fsck, 1 means
  // that errors were corrected, so callers must be able to tell it from a failure.
  board.setFaults("fsck", "exit=1\n");
  EXPECT_EQ(run("fsck -y " + dev(0)).status, 1);
}

TEST_F(BoardTools, ReadOnlyMountIsSeenByGrepAndRemountedReadWrite) {
  ASSERT_EQ(run("umount " + mnt(0)).status, 0);
  // The fault makes a plain mount come up read-only, though the command does not ask for it. The
  // later remount still succeeds with the fault in place.
  board.setFaults("mount", "readonly=1\n");
  ASSERT_EQ(run("mount " + dev(0) + " " + mnt(0)).status, 0);
  std::string grepRo = "grep -q '" + mnt(0) + " vfat ro,' " + board.path("/proc/mounts");
  EXPECT_EQ(run(grepRo).status, 0);
  EXPECT_EQ(run("fsck -y " + dev(0)).status, 0);  // a read-only card may be checked
  // Read-only really refuses writes, as the board's mount does (the tests run as a plain user).
  std::string file = mnt(0) + "/written.txt";
  // Root is not held back by file permissions, so the refused write is checked for other users
  // alone.
  if (geteuid() != 0) {
    EXPECT_FALSE(static_cast<bool>(std::ofstream(file) << "x"));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  ASSERT_EQ(run("mount -o remount,rw " + dev(0) + " " + mnt(0)).status, 0);
  // grep answers 1 when no line matches, which shows that the table entry no longer says ro.
  EXPECT_EQ(run(grepRo).status, 1);
  EXPECT_TRUE(static_cast<bool>(std::ofstream(file) << "x"));
  // A read-only card can still be unmounted and switched off.
  ASSERT_EQ(run("mount -o remount,ro " + dev(0) + " " + mnt(0)).status, 0);
  EXPECT_EQ(run("q7hw sd set 0 off").status, 0);
}

TEST_F(BoardTools, ScratchBufferKeepsKeysAndAnswersOneForAMissingKey) {
  ShellResult missing = run("xsc_scratch read PREFSD");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.output, "");
  ASSERT_EQ(run("xsc_scratch write PREFSD 1").status, 0);
  ASSERT_EQ(run("xsc_scratch write ALLOCERR 0").status, 0);
  // A second write to a key replaces its value and leaves the other key alone, so reading gives
  // one line for each.
  ASSERT_EQ(run("xsc_scratch write PREFSD 0").status, 0);
  EXPECT_EQ(run("xsc_scratch read PREFSD").output, "PREFSD=0\n");
  EXPECT_EQ(run("xsc_scratch read ALLOCERR").output, "ALLOCERR=0\n");
}

// Twelve shells change the same scratch store at once. If two of them read the old content and
// each wrote back its own version, one key would vanish, so every key is read back after all
// threads have joined.
TEST_F(BoardTools, ParallelWritesAreNeverLost) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 12; i++) {
    writers.emplace_back([i] {
      BoardRunRoot::run("xsc_scratch write KEY" + std::to_string(i) + " " + std::to_string(i));
    });
  }
  for (std::thread& t : writers) t.join();
  for (int i = 0; i < 12; i++) {
    EXPECT_EQ(run("xsc_scratch read KEY" + std::to_string(i)).output,
              "KEY" + std::to_string(i) + "=" + std::to_string(i) + "\n");
  }
}

TEST_F(BoardTools, InjectedFaults) {
  board.setFaults("q7hw", "exit=3\n");
  EXPECT_EQ(run("q7hw sd set 1 on").status, 3);
  // With an injected exit status the tool stops before doing its work, so the card's device does
  // not appear.
  EXPECT_FALSE(board.exists("/dev/mmcblk1p1"));
  // New faults replace the earlier ones for the same tool: the next call ends with 0, no longer
  // with 3.
  board.setFaults("q7hw", "garbage=1\n");
  ShellResult garbage = run("q7hw sd info all");
  EXPECT_EQ(garbage.status, 0);
  EXPECT_EQ(garbage.output.find("Slot"), std::string::npos);
  // The first equals sign ends the name of the fault and the rest is its value, so the tool prints
  // =7, a line without a key.
  board.setFaults("xsc_scratch", "output==7\n");
  EXPECT_EQ(run("xsc_scratch read PREFSD").output, "=7\n");
  board.setFaults("q7hw", "delay_ms=300\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run("q7hw sd set 1 on").status, 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  // A delay just slows the call down; the card is still switched on.
  EXPECT_TRUE(board.exists("/dev/mmcblk1p1"));
  board.setFaults("q7hw", "");
  EXPECT_EQ(run("q7hw sd set 1 off").status, 0);
}

TEST_F(BoardTools, EveryCallIsLoggedWithItsArguments) {
  board.clearCalls();
  run("q7hw sd info all > " + board.path("/tmp/sd_status.txt"));
  run("umount " + mnt(0));
  run("xsc_scratch read PREFSD");
  run("reboot");
  // Arguments are logged with board paths, without the run root in front. The redirection is
  // missing because the shell handles it before the tool starts.
  EXPECT_EQ(board.calls(), (std::vector<std::string>{"q7hw sd info all", "umount /mnt/sd0",
                                                     "xsc_scratch read PREFSD", "reboot"}));
  EXPECT_EQ(board.read("/tmp/sd_status.txt"), "Slot 0: on\n    Mounted at " + mnt(0) +
                                                  " (rw)\nSlot 1: off\n");
}

TEST_F(BoardTools, BootCopyProtectionAndReboot) {
  EXPECT_EQ(run("xsc_boot_copy").output, "Current boot chip: 0, copy: 0\n");
  // The arguments are chip, copy and lock state, so this locks copy 1 of chip 0 and the other
  // three stay unlocked.
  ASSERT_EQ(run("writeprotect 0 1 1").status, 0);
  ASSERT_EQ(run("get-chip-prot-status.sh").status, 0);
  EXPECT_EQ(board.read("/tmp/chip_prot_status.txt"),
            "Chip 0 Copy 0 is unlocked.\nChip 0 Copy 1 is locked.\n"
            "Chip 1 Copy 0 is unlocked.\nChip 1 Copy 1 is unlocked.\n");
  EXPECT_EQ(run("xsc_boot_copy -r").status, 0);
  EXPECT_EQ(run("reboot").status, 0);
  // Both xsc_boot_copy -r and reboot count as a reboot, which makes two on a fresh board.
  EXPECT_NE(board.read("/sim/board/boot").find("reboots=2"), std::string::npos);
}

TEST_F(BoardTools, WithoutAUsableRunRootNothingIsDone) {
  std::string before = board.read("/sim/board/calls.log");
  const char* roots[] = {"", "/", "/tmp/x y", "/tmp/$(touch pwned)", "relative"};
  for (const char* root : roots) {
    // The assignment holds for this one command. The single quotes stop the shell from expanding
    // the value, so the tool itself receives the space or the dollar sign and has to refuse it.
    std::string command = std::string("RUZA_ROOT='") + root + "' q7hw sd set 1 on";
    // An entry without characters stands for a variable that is not set at all, so env removes it
    // from the tool's environment.
    if (root[0] == '\0') command = "env -u RUZA_ROOT q7hw sd set 1 on";
    EXPECT_EQ(run(command).status, 1) << root;
  }
  EXPECT_FALSE(board.exists("/dev/mmcblk1p1"));
  // A refused root must stop the tool before it logs the call, so even the log of the valid board
  // stays as it was.
  EXPECT_EQ(board.read("/sim/board/calls.log"), before);
}

}  // namespace
