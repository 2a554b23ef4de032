#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/BoardRunRoot.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t GROUND_PORT = 7301;
constexpr uint32_t CORE_CONTROLLER = 0x43000003;
constexpr uint16_t REBOOT_MECHANISM_TRIGGERED = 13702;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's packets since it started, with the ground connected.
struct Ground {
  explicit Ground(RuzaProcess& ruza) : ruza(ruza) {}
  bool connect() { return client.connectTo(GROUND_PORT, 10s); }
  bool receiveUntil(const std::function<bool()>& done) {
    return client.receiveUntil(
        decoder,
        [&] {
          for (auto& p : decoder.take()) packets.push_back(std::move(p));
          return done();
        },
        15s);
  }
  const TmView* event(uint16_t id) {
    for (const auto& p : packets) {
      if (p.service == 5 && p.sourceData.size() >= 14 && be16(p.sourceData, 0) == id) return &p;
    }
    return nullptr;
  }
  const TmView* completion(const Bytes& tc) {
    for (const auto& p : packets) {
      if (p.service == 1 && (p.subservice == 7 || p.subservice == 8) && p.sourceData.size() >= 4 &&
          be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
        return &p;
      }
    }
    return nullptr;
  }
  RuzaProcess& ruza;
  LoopbackClient client;
  TmStreamDecoder decoder;
  std::vector<TmView> packets;
};

TEST(BootCountingProcess, TheLimitSetFromTheGroundSwitchesTheImageAcrossRestarts) {
  RunDirectory dir;
  const std::string rebootFile = dir.path() + "/mnt/sd0/conf/reboot.txt";
  {
    RuzaProcess ruza(dir.path());
    ASSERT_TRUE(ruza.waitForOutput("SD card initialization finished")) << ruza.output();
    Ground ground(ruza);
    ASSERT_TRUE(ground.connect()) << ruza.output();
    Bytes action;
    putBe32(action, CORE_CONTROLLER);
    putBe32(action, 8);  // SET_MAX_BOOT_COUNT
    action.push_back(2);
    Bytes tc = encodeTc(8, 128, action, 1);
    ASSERT_TRUE(ground.client.sendAll(tc));
    ASSERT_TRUE(ground.receiveUntil([&] { return ground.completion(tc) != nullptr; }))
        << ruza.output();
    EXPECT_EQ(ground.completion(tc)->subservice, 7);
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
      if (boot.find("next_chip=0\nnext_copy=1") != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(boot.find("next_chip=0\nnext_copy=1"), std::string::npos) << boot;
    std::string text = readText(rebootFile);
    EXPECT_NE(text.find("img00: 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bootflag: 1\nlast: 0 0\nnext: 0 1\n"), std::string::npos) << text;
    EXPECT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  }
  ASSERT_EQ(BoardRunRoot::run("RUZA_ROOT=" + dir.path() + " " + RUZA_BINARY_DIR +
                              "/ruza-boardtools boot")
                .status,
            0);
  {
    RuzaProcess ruza(dir.path());
    ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
    Ground ground(ruza);
    ASSERT_TRUE(ground.connect()) << ruza.output();
    ASSERT_TRUE(ground.receiveUntil(
        [&] { return ground.event(REBOOT_MECHANISM_TRIGGERED) != nullptr; }))
        << ruza.output();
    const TmView* event = ground.event(REBOOT_MECHANISM_TRIGGERED);
    EXPECT_EQ(be32(event->sourceData, 2), CORE_CONTROLLER);
    EXPECT_EQ(be32(event->sourceData, 6), 0u);           // last image 0 0
    EXPECT_EQ(be32(event->sourceData, 10), 0x02010000u);  // img00 2, img01 1
    std::string text = readText(rebootFile);
    EXPECT_NE(text.find("img01: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bootflag: 0\nlast: 0 1\nnext: 2 2\n"), std::string::npos) << text;
  }
}

}  // namespace
