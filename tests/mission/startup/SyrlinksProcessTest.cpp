#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t GROUND_PORT = 7301;
constexpr uint32_t SYRLINKS_HK_HANDLER = 0x445300A3;

float beFloat(const Bytes& b, size_t offset) {
  uint32_t raw = be32(b, offset);
  float value = 0;
  std::memcpy(&value, &raw, sizeof(value));
  return value;
}

Bytes modePacket(uint32_t object, uint32_t mode) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, mode);
  data.push_back(0);
  return data;
}

}  // namespace

// The radio on the host run: the ground switches the handler on and to normal through the
// whole telecommand road, reads the simulator's temperatures in a one-shot of set 3, and a
// commanded register write reaches the simulated radio.
TEST(SyrlinksProcess, ModesTemperaturesAndACommandedWrite) {
  RunDirectory dir;
  RuzaProcess ruza{dir.path()};
  ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  // The factory's cookie set the line's speed (a pseudo-terminal keeps no parity).
  int fd = open((dir.path() + "/dev/ul-syrlinks").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios options{};
  EXPECT_EQ(tcgetattr(fd, &options), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&options), B38400);
  LoopbackClient client;
  ASSERT_TRUE(client.connectTo(GROUND_PORT, 10s)) << ruza.output();
  TmStreamDecoder decoder;
  std::vector<TmView> packets;
  auto until = [&](const std::function<bool()>& done) {
    return client.receiveUntil(
        decoder,
        [&] {
          for (auto& p : decoder.take()) packets.push_back(std::move(p));
          return done();
        },
        15s);
  };
  auto count = [&](uint8_t service, uint8_t subservice) {
    size_t n = 0;
    for (const auto& p : packets) n += p.service == service && p.subservice == subservice;
    return n;
  };
  auto verified = [&](const Bytes& tc) {
    for (const auto& p : packets) {
      if (p.service == 1 && p.subservice == 7 && be16(p.sourceData, 0) == be16(tc, 0) &&
          be16(p.sourceData, 2) == be16(tc, 2)) {
        return true;
      }
    }
    return false;
  };

  ASSERT_TRUE(client.sendAll(encodeTc(200, 1, modePacket(SYRLINKS_HK_HANDLER, 1), 1)));
  ASSERT_TRUE(until([&] { return count(200, 6) >= 1; })) << ruza.output();
  ASSERT_TRUE(client.sendAll(encodeTc(200, 1, modePacket(SYRLINKS_HK_HANDLER, 2), 2)));
  ASSERT_TRUE(until([&] { return count(200, 6) >= 2; })) << ruza.output();

  // One whole normal cycle (nine periods of 0.2 s) reads both temperatures.
  Bytes sid;
  putBe32(sid, SYRLINKS_HK_HANDLER);
  putBe32(sid, 3);
  const TmView* hk = nullptr;
  for (uint16_t attempt = 0; attempt < 20 && hk == nullptr; attempt++) {
    size_t before = count(3, 25);
    ASSERT_TRUE(client.sendAll(encodeTc(3, 27, sid, static_cast<uint16_t>(10 + attempt))));
    ASSERT_TRUE(until([&] { return count(3, 25) > before; })) << ruza.output();
    const TmView& last = [&]() -> const TmView& {
      for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
        if (it->service == 3 && it->subservice == 25) return *it;
      }
      return packets.back();
    }();
    ASSERT_GE(last.sourceData.size(), 16u);
    if (std::abs(beFloat(last.sourceData, 8) - 16.955312f) < 1e-4f &&
        std::abs(beFloat(last.sourceData, 12) - 16.955312f) < 1e-4f) {
      hk = &last;
    }
  }
  ASSERT_NE(hk, nullptr) << ruza.output();
  EXPECT_EQ(be32(hk->sourceData, 0), SYRLINKS_HK_HANDLER);
  EXPECT_EQ(be32(hk->sourceData, 4), 3u);
  EXPECT_FLOAT_EQ(beFloat(hk->sourceData, 8), 16.955312f);
  EXPECT_FLOAT_EQ(beFloat(hk->sourceData, 12), 16.955312f);

  // Command 4 writes 0x01 into the TX status register.
  Bytes action;
  putBe32(action, SYRLINKS_HK_HANDLER);
  putBe32(action, 4);
  Bytes write = encodeTc(8, 128, action, 40);
  ASSERT_TRUE(client.sendAll(write));
  ASSERT_TRUE(until([&] { return verified(write); })) << ruza.output();
  std::ifstream log(dir.path() + "/sim/syrlinks/log");
  std::stringstream text;
  text << log.rdbuf();
  EXPECT_NE(text.str().find("register 0x40 := 0x01"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("register 0x07 := 0x07"), std::string::npos) << text.str();
}
