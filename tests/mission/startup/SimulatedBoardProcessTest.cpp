#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/support/BoardRunRoot.h"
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
// asks the board afresh, and is switched on and mounted again.
TEST(SimulatedBoardProcess, ACardLostWhileRunningIsMountedAgain) {
  RunDirectory dir;
  RuzaProcess ruza(dir.path());
  ASSERT_TRUE(ruza.waitForOutput("SD card initialization finished")) << ruza.output();
  std::string tools = "RUZA_ROOT=" + dir.path() + " PATH=" + dir.path() + "/bin:/usr/bin:/bin ";
  ASSERT_EQ(testsupport::BoardRunRoot::run(tools + "q7hw sd set 0 off").status, 0);
  // Within a check-up period (five passes of a second) and the repair.
  ASSERT_TRUE(ruza.waitForOutput("Attempting fix..", std::chrono::seconds(15))) << ruza.output();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string status;
  while (std::chrono::steady_clock::now() < deadline) {
    status = testsupport::BoardRunRoot::run(tools + "q7hw sd info all").output;
    if (status.find("Mounted at " + dir.path() + "/mnt/sd0") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(status.find("Mounted at " + dir.path() + "/mnt/sd0"), std::string::npos) << status;
  EXPECT_EQ(ruza.output().find("Sanitization failed"), std::string::npos) << ruza.output();
}
