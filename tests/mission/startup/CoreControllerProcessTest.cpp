#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t CORE_CONTROLLER = 0x43000003;

TEST(CoreControllerProcess, RebootEventHousekeepingAndListingReachTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // The restart is reported with the running image of the simulated board, 0 0.
  ASSERT_TRUE(ground.until([&] { return ground.first(5, 3) != nullptr; }, 15s))
      << ground.ruza.output();
  const TmView* reboot = ground.first(5, 3);
  ASSERT_EQ(reboot->sourceData.size(), 14u);
  EXPECT_EQ(be16(reboot->sourceData, 0), 13701);
  EXPECT_EQ(be32(reboot->sourceData, 2), CORE_CONTROLLER);
  EXPECT_EQ(be32(reboot->sourceData, 6), 0u);
  EXPECT_EQ(be32(reboot->sourceData, 10), 0u);

  // A one-shot of set 5: the simulated on-chip monitor, asked again until the controller's
  // first cycle has read the monitor.
  std::vector<GroundSession::Housekeeping> monitor = {
      {CORE_CONTROLLER, 5, false,
       [](const Bytes& d) { return d.size() >= 8 + 12 && beFloat(d, 8) != 0.0f; }}};
  ASSERT_TRUE(ground.housekeeping(monitor)) << ground.problem.str() << ground.ruza.output();
  const Bytes& hk = monitor[0].reply;
  EXPECT_EQ(be32(hk, 0), CORE_CONTROLLER);
  EXPECT_EQ(be32(hk, 4), 5u);
  EXPECT_NEAR(beFloat(hk, 8), 34.94f, 0.01f);
  EXPECT_NEAR(beFloat(hk, 12), 999.76f, 0.01f);
  EXPECT_NEAR(beFloat(hk, 16), 1000.49f, 0.01f);

  // Action 0 lists "/mnt/sd0" into "/tmp/ls.txt", both in the run directory.
  Bytes parameters = {1, 0};
  for (char c : std::string("/mnt/sd0")) parameters.push_back(static_cast<uint8_t>(c));
  parameters.push_back(0);
  for (char c : std::string("/tmp/ls.txt")) parameters.push_back(static_cast<uint8_t>(c));
  parameters.push_back(0);
  Bytes list = encodeTc(8, 128, actionData(CORE_CONTROLLER, 0, parameters), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(list, 15s)) << ground.ruza.output();
  EXPECT_NE(ground.verification(list, 7), nullptr);
  const std::string listing = readText(ground.dir.path() + "/tmp/ls.txt");
  EXPECT_NE(listing.find(" .."), std::string::npos) << listing;

  // A listing sent into a board tool (through the tool folder) or onto the reboot file is
  // refused with TM[1,8] and the path code; the tool still runs as it is.
  for (const std::string& target : {std::string("/bin/umount"),
                                    std::string("/mnt/sd0/conf/reboot.txt"),
                                    std::string("/tmp/$(touch pwned)")}) {
    SCOPED_TRACE(target);
    Bytes hostile = {0, 0};
    for (char c : std::string("/mnt/sd0")) hostile.push_back(static_cast<uint8_t>(c));
    hostile.push_back(0);
    for (char c : target) hostile.push_back(static_cast<uint8_t>(c));
    hostile.push_back(0);
    Bytes tc = encodeTc(8, 128, actionData(CORE_CONTROLLER, 0, hostile), ground.sequence++);
    ASSERT_TRUE(ground.sendAndClose(tc, 15s)) << ground.ruza.output();
    const TmView* failure = ground.verification(tc, 8);
    ASSERT_NE(failure, nullptr) << ground.ruza.output();
    EXPECT_EQ(be16(failure->sourceData, 4), 0x64A2);
  }
  EXPECT_NE(readText(ground.dir.path() + "/mnt/sd0/conf/reboot.txt").find("img00: 1"),
            std::string::npos);
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_symlink(ground.dir.path() + "/bin/umount", ec));
  EXPECT_FALSE(std::filesystem::exists(ground.dir.path() + "/tmp/$(touch pwned)", ec));
}

}  // namespace
