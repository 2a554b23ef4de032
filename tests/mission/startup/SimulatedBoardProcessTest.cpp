#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/BoardRunRoot.h"
#include "tests/support/GroundSession.h"
#include "tests/support/RuzaProcess.h"

using testsupport::RunDirectory;
using testsupport::RuzaProcess;

// The program installs the simulated board tools into its run directory's tool folder; with
// that folder on PATH the board is seen as the program left it.
TEST(SimulatedBoardProcess, StartUpLeavesTheBoardInTheRunDirectory) {
  RunDirectory dir;
  {
    RuzaProcess ruza(dir.path());
    ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
    EXPECT_EQ(ruza.output().find("Simulated board tools not installed"), std::string::npos)
        << ruza.output();
  }
  std::string command = "RUZA_ROOT=" + dir.path() + " PATH=" + dir.path() +
                        "/bin:/usr/bin:/bin q7hw sd info all";
  testsupport::ShellResult result = testsupport::BoardRunRoot::run(command);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "Slot 0: on\n    Mounted at " + dir.path() + "/mnt/sd0 (rw)\nSlot 1: off\n");
}

// A card lost while the program runs is found by the file system handler's next check-up, which
// asks the board afresh, switched on and mounted again, and the ground sees the repair.
TEST(SimulatedBoardProcess, ACardLostWhileRunningIsMountedAgain) {
  testsupport::GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.ruza.waitForOutput("SD card initialization finished")) << ground.ruza.output();
  const std::string& root = ground.dir.path();
  std::string tools = "RUZA_ROOT=" + root + " PATH=" + root + "/bin:/usr/bin:/bin ";
  ASSERT_EQ(testsupport::BoardRunRoot::run(tools + "q7hw sd set 0 off").status, 0);
  // Within a check-up period (five passes of a second) and the repair: MOUNTED_SD_CARD, card 0.
  constexpr uint16_t MOUNTED_SD_CARD = 12101;
  ASSERT_TRUE(ground.until([&] { return ground.event(MOUNTED_SD_CARD).has_value(); },
                           std::chrono::seconds(20)))
      << ground.ruza.output();
  EXPECT_EQ(ground.event(MOUNTED_SD_CARD)->p1, 0u);
  std::string status = testsupport::BoardRunRoot::run(tools + "q7hw sd info all").output;
  EXPECT_NE(status.find("Mounted at " + root + "/mnt/sd0"), std::string::npos) << status;
  EXPECT_NE(ground.ruza.output().find("Attempting fix.."), std::string::npos);
  EXPECT_EQ(ground.ruza.output().find("Sanitization failed"), std::string::npos);
}

// A preferred card whose mount keeps failing at start-up: the program brings up the other card,
// says so to the ground, counts the boot there and does not hang in its set-up.
TEST(SimulatedBoardProcess, AFailingMountAtStartUpFallsOverToTheOtherCard) {
  RunDirectory dir;
  {
    RuzaProcess first(dir.path());
    ASSERT_TRUE(first.waitForOutput("SD card initialization finished")) << first.output();
  }
  std::string tools = "RUZA_ROOT=" + dir.path() + " PATH=" + dir.path() + "/bin:/usr/bin:/bin ";
  ASSERT_EQ(testsupport::BoardRunRoot::run(tools + "umount " + dir.path() + "/mnt/sd0").status, 0);
  {
    std::ofstream faults(dir.path() + "/sim/board/faults/mount");
    faults << "when=mmcblk0p1\nexit=32\n";
  }
  RuzaProcess ruza(dir.path());
  testsupport::GroundLink ground;
  ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  ASSERT_TRUE(ground.connect()) << ruza.output();
  constexpr uint16_t SD_CARD_FAILED_OVER = 13705;
  ASSERT_TRUE(ground.until([&] { return ground.event(SD_CARD_FAILED_OVER).has_value(); },
                           std::chrono::seconds(30)))
      << ruza.output();
  EXPECT_EQ(ground.event(SD_CARD_FAILED_OVER)->p1, 0u);
  EXPECT_EQ(ground.event(SD_CARD_FAILED_OVER)->p2, 1u);
  ASSERT_TRUE(ruza.waitForOutput("SD card initialization finished")) << ruza.output();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline &&
         !std::filesystem::exists(dir.path() + "/mnt/sd1/conf/reboot.txt")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/mnt/sd1/conf/reboot.txt")) << ruza.output();
}
