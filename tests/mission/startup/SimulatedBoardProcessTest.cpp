#include <gtest/gtest.h>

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
