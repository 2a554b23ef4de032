#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t GROUND_PORT = 7301;
constexpr uint32_t CORE_CONTROLLER = 0x43000003;

float beFloat(const Bytes& b, size_t offset) {
  uint32_t raw = be32(b, offset);
  float value = 0;
  memcpy(&value, &raw, sizeof(value));
  return value;
}

// The running program with the ground connected; every packet it sent so far.
class CoreControllerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
    ASSERT_TRUE(client.connectTo(GROUND_PORT, 10s)) << ruza.output();
  }
  const TmView* first(uint8_t service, uint8_t subservice) {
    for (const auto& p : packets) {
      if (p.service == service && p.subservice == subservice) return &p;
    }
    return nullptr;
  }
  const TmView* verification(uint8_t subservice, const Bytes& tc) {
    for (const auto& p : packets) {
      if (p.service == 1 && p.subservice == subservice && p.sourceData.size() >= 4 &&
          be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
        return &p;
      }
    }
    return nullptr;
  }
  bool receiveUntil(const std::function<bool()>& done) {
    return client.receiveUntil(
        decoder,
        [&] {
          for (auto& p : decoder.take()) packets.push_back(std::move(p));
          return done();
        },
        15s);
  }

  RunDirectory dir;
  RuzaProcess ruza{dir.path()};
  LoopbackClient client;
  TmStreamDecoder decoder;
  std::vector<TmView> packets;
};

TEST_F(CoreControllerProcess, RebootEventHousekeepingAndListingReachTheGround) {
  // The restart is reported with the running image of the simulated board, 0 0.
  ASSERT_TRUE(receiveUntil([&] { return first(5, 3) != nullptr; })) << ruza.output();
  const TmView* reboot = first(5, 3);
  ASSERT_EQ(reboot->sourceData.size(), 14u);
  EXPECT_EQ(be16(reboot->sourceData, 0), 13701);
  EXPECT_EQ(be32(reboot->sourceData, 2), CORE_CONTROLLER);
  EXPECT_EQ(be32(reboot->sourceData, 6), 0u);
  EXPECT_EQ(be32(reboot->sourceData, 10), 0u);

  // A one-shot of set 5: the simulated on-chip monitor.
  Bytes sid;
  putBe32(sid, CORE_CONTROLLER);
  putBe32(sid, 5);
  // Asked again until the controller's first cycle has read the monitor.
  const TmView* hk = nullptr;
  for (uint16_t attempt = 1; attempt <= 20; attempt++) {
    packets.clear();
    ASSERT_TRUE(client.sendAll(encodeTc(3, 27, sid, attempt)));
    ASSERT_TRUE(receiveUntil([&] { return first(3, 25) != nullptr; })) << ruza.output();
    hk = first(3, 25);
    if (hk->sourceData.size() >= 12 && beFloat(hk->sourceData, 8) != 0.0f) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(hk->sourceData.size(), 8u + 12u);
  EXPECT_EQ(be32(hk->sourceData, 0), CORE_CONTROLLER);
  EXPECT_EQ(be32(hk->sourceData, 4), 5u);
  EXPECT_NEAR(beFloat(hk->sourceData, 8), 34.94f, 0.01f);
  EXPECT_NEAR(beFloat(hk->sourceData, 12), 999.76f, 0.01f);
  EXPECT_NEAR(beFloat(hk->sourceData, 16), 1000.49f, 0.01f);

  // Action 0 lists "/mnt/sd0" into "/tmp/ls.txt", both in the run directory.
  Bytes action;
  putBe32(action, CORE_CONTROLLER);
  putBe32(action, 0);
  action.push_back(1);
  action.push_back(0);
  for (char c : std::string("/mnt/sd0")) action.push_back(static_cast<uint8_t>(c));
  action.push_back(0);
  for (char c : std::string("/tmp/ls.txt")) action.push_back(static_cast<uint8_t>(c));
  action.push_back(0);
  Bytes list = encodeTc(8, 128, action, 100);
  ASSERT_TRUE(client.sendAll(list));
  ASSERT_TRUE(receiveUntil([&] { return verification(7, list) || verification(8, list); }))
      << ruza.output();
  EXPECT_NE(verification(7, list), nullptr);
  std::ifstream listing(dir.path() + "/tmp/ls.txt");
  std::stringstream text;
  text << listing.rdbuf();
  EXPECT_NE(text.str().find(" .."), std::string::npos) << text.str();
}

}  // namespace
