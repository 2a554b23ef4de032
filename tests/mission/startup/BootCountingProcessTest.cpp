/*
 * Runs the program three times over one run directory to follow a boot limit from ground command
 * to image switch. The first run sets the limit to 2 by telecommand, the second counts its own
 * start up to that limit and requests image 0 1, and the board tool's boot command then runs
 * before the third start reports the switch as an event. The runs share the reboot file, so the
 * order of the blocks is fixed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tests/support/BoardRunRoot.h"
#include "tests/support/GroundSession.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t CORE_CONTROLLER = 0x43000003;
constexpr uint16_t REBOOT_MECHANISM_TRIGGERED = 13702;

TEST(BootCountingProcess, TheLimitSetFromTheGroundSwitchesTheImageAcrossRestarts) {
  RunDirectory dir;
  const std::string rebootFile = dir.path() + "/mnt/sd0/conf/reboot.txt";
  {
    RuzaProcess ruza(dir.path());
    ASSERT_TRUE(ruza.waitForOutput("SD card initialization finished")) << ruza.output();
    GroundLink ground;
    ASSERT_TRUE(ground.connect()) << ruza.output();
    constexpr uint32_t SET_MAX_BOOT_COUNT = 8;
    // The one parameter byte, 2, is the new limit that the reboot file must then show as maxcnt.
    Bytes tc =
        encodeTc(8, 128, actionData(CORE_CONTROLLER, SET_MAX_BOOT_COUNT, {2}), ground.sequence++);
    ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ruza.output();
    EXPECT_NE(ground.verification(tc, 7), nullptr) << ruza.output();
    std::string text = readText(rebootFile);
    EXPECT_NE(text.find("maxcnt: 2\nimg00: 1\n"), std::string::npos) << text;
    EXPECT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  }
  {
    // The second boot on image 00 reaches the limit: the board is asked for image 01.
    RuzaProcess ruza(dir.path());
    ASSERT_TRUE(ruza.waitForOutput("Boot counter for image 0 0 too high. Rebooting to 0 1"))
        << ruza.output();
    // The request follows the line; nothing reboots this machine.
    std::string boot;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      boot = readText(dir.path() + "/sim/board/boot");
      // Running out of time just ends the loop; the expectation after it then fails and prints the
      // last text read.
      if (boot.find("next_chip=0\nnext_copy=1") != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(boot.find("next_chip=0\nnext_copy=1"), std::string::npos) << boot;
    // The card's set-up may move the mount point's files while it mounts the card: the file
    // is read until it holds the count, with a deadline.
    auto holdsCount = [](const std::string& text) {
      // Both parts must be found in the same read, so a file holding one of them keeps the loop
      // going.
      return text.find("img00: 2\n") != std::string::npos &&
             text.find("bootflag: 1\nlast: 0 0\nnext: 0 1\n") != std::string::npos;
    };
    std::string text;
    // A fresh 10 s, since the first wait may have used up the earlier deadline.
    deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      text = readText(rebootFile);
      if (holdsCount(text)) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(text.find("img00: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bootflag: 1\nlast: 0 0\nnext: 0 1\n"), std::string::npos) << text;
    EXPECT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  }
  // A failed boot step ends the test here, as the third run's expectations build on it.
  ASSERT_EQ(BoardRunRoot::run("RUZA_ROOT=" + dir.path() + " " + RUZA_BINARY_DIR +
                              "/ruza-boardtools boot")
                .status,
            0);
  {
    RuzaProcess ruza(dir.path());
    ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
    GroundLink ground;
    ASSERT_TRUE(ground.connect()) << ruza.output();
    ASSERT_TRUE(
        ground.until([&] { return ground.event(REBOOT_MECHANISM_TRIGGERED).has_value(); }, 15s))
        << ruza.output();
    const EventReport event = *ground.event(REBOOT_MECHANISM_TRIGGERED);
    EXPECT_EQ(event.reporter, CORE_CONTROLLER);
    EXPECT_EQ(event.p1, 0u);           // last image 0 0
    // The counts fill the top two bytes: 2 << 24 plus 1 << 16 gives 0x02010000.
    EXPECT_EQ(event.p2, 0x02010000u);  // img00 2, img01 1
    std::string text = readText(rebootFile);
    EXPECT_NE(text.find("img01: 1\n"), std::string::npos) << text;
    // The flag the second run left at 1 is back to 0, and last has moved from 0 0 to 0 1.
    EXPECT_NE(text.find("bootflag: 0\nlast: 0 1\nnext: 2 2\n"), std::string::npos) << text;
  }
}

}  // namespace
