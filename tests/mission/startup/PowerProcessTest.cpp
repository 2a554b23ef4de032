#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "sim/plpcdu/PlPcduHostRun.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint16_t GROUND_PORT = 7301;
constexpr uint32_t BPX_BATT_HANDLER = 0x44260000;
constexpr uint32_t PLPCDU_HANDLER = 0x44300000;
constexpr uint32_t SOLAR_ARRAY_DEPL_HANDLER = 0x444100A2;

float beFloat(const Bytes& b, size_t offset) {
  uint32_t raw = be32(b, offset);
  float value = 0;
  std::memcpy(&value, &raw, sizeof(value));
  return value;
}

Bytes objectAnd(uint32_t object, uint32_t value) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, value);
  return data;
}

// The ground side of one run: the program in its own run root, one connection, every packet kept.
class GroundSession {
 public:
  GroundSession() : ruza{dir.path()} {}

  bool start() {
    return ruza.waitForOutput("Tasks started..") && client.connectTo(GROUND_PORT, 10s);
  }

  bool until(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s) {
    return client.receiveUntil(
        decoder,
        [&] {
          for (auto& p : decoder.take()) packets.push_back(std::move(p));
          return done();
        },
        deadline);
  }

  size_t count(uint8_t service, uint8_t subservice) const {
    size_t n = 0;
    for (const auto& p : packets) n += p.service == service && p.subservice == subservice;
    return n;
  }

  // The verification report of `sub` for the telecommand `tc`, if one came.
  bool reported(const Bytes& tc, uint8_t sub) const {
    for (const auto& p : packets) {
      if (p.service == 1 && p.subservice == sub && p.sourceData.size() >= 4 &&
          be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
        return true;
      }
    }
    return false;
  }

  const TmView* last(uint8_t service, uint8_t subservice) const {
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
      if (it->service == service && it->subservice == subservice) return &*it;
    }
    return nullptr;
  }

  // A mode command and its mode reply (TM[200,6]), or false on a failure report or time-out.
  bool commandMode(uint32_t object, uint32_t mode, uint8_t submode, uint16_t sequence) {
    Bytes data = objectAnd(object, mode);
    data.push_back(submode);
    Bytes tc = encodeTc(200, 1, data, sequence);
    size_t before = count(200, 6);
    if (!client.sendAll(tc)) return false;
    until([&] { return count(200, 6) > before || reported(tc, 8) || reported(tc, 2); });
    return count(200, 6) > before;
  }

  RunDirectory dir;
  RuzaProcess ruza;
  LoopbackClient client;
  TmStreamDecoder decoder;
  std::vector<TmView> packets;
};

}  // namespace

// The battery reaches normal by itself after start; a one-shot of its housekeeping set carries
// the pack simulator's default values in the set's order.
TEST(PowerProcess, BatteryHousekeepingShowsThePackSimulator) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  Bytes sid = objectAnd(BPX_BATT_HANDLER, 0);
  const TmView* hk = nullptr;
  for (uint16_t attempt = 0; attempt < 20 && hk == nullptr; attempt++) {
    size_t before = ground.count(3, 25);
    Bytes tc = encodeTc(3, 27, sid, static_cast<uint16_t>(10 + attempt));
    ASSERT_TRUE(ground.client.sendAll(tc));
    ASSERT_TRUE(ground.until([&] { return ground.count(3, 25) > before || ground.reported(tc, 2); }))
        << ground.ruza.output();
    ASSERT_FALSE(ground.reported(tc, 2)) << ground.ruza.output();
    const TmView* candidate = ground.last(3, 25);
    ASSERT_NE(candidate, nullptr);
    ASSERT_GE(candidate->sourceData.size(), 8u + 21u);
    if (be16(candidate->sourceData, 14) == 16400) {
      hk = candidate;
    } else {
      ground.until([] { return false; }, 500ms);
    }
  }
  ASSERT_NE(hk, nullptr) << ground.ruza.output();
  const Bytes& d = hk->sourceData;
  EXPECT_EQ(be32(d, 0), BPX_BATT_HANDLER);
  EXPECT_EQ(be32(d, 4), 0u);
  EXPECT_EQ(be16(d, 8), 512u);    // charge current
  EXPECT_EQ(be16(d, 10), 256u);   // discharge current
  EXPECT_EQ(be16(d, 12), 0u);     // heater current
  EXPECT_EQ(be16(d, 14), 16400u);  // voltage
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(be16(d, 16 + 2 * i), 21u + i) << "temperature " << i + 1;
  }
  EXPECT_EQ(be32(d, 24), 3u);  // reboot counter
  EXPECT_EQ(d[28], 1u);        // boot cause
}

// Action 5 burns the deployment lines and ends with the completion report.
TEST(PowerProcess, SolarArrayDeploymentEndsWithCompletion) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  Bytes tc = encodeTc(8, 128, objectAnd(SOLAR_ARRAY_DEPL_HANDLER, 5), 20);
  ASSERT_TRUE(ground.client.sendAll(tc));
  ASSERT_TRUE(ground.until([&] { return ground.reported(tc, 7) || ground.reported(tc, 8) ||
                                        ground.reported(tc, 2); }, 15s))
      << ground.ruza.output();
  EXPECT_TRUE(ground.reported(tc, 1));
  EXPECT_TRUE(ground.reported(tc, 7)) << ground.ruza.output();
  EXPECT_FALSE(ground.reported(tc, 8));
}

// The payload PCDU on, then through its module steps in normal: the ADC set read in a
// diagnostic one-shot shows every channel at its nominal count.
TEST(PowerProcess, PayloadPcduModesAndAdcSet) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 1, 0, 30)) << ground.ruza.output();
  uint16_t sequence = 31;
  for (uint8_t submode : {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F}) {
    ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 2, submode, sequence++))
        << "submode " << int(submode) << "\n" << ground.ruza.output();
  }
  Bytes sid = objectAnd(PLPCDU_HANDLER, 0);
  const TmView* adc = nullptr;
  for (uint16_t attempt = 0; attempt < 20 && adc == nullptr; attempt++) {
    size_t before = ground.count(3, 26);
    Bytes tc = encodeTc(3, 28, sid, sequence++);
    ASSERT_TRUE(ground.client.sendAll(tc));
    ASSERT_TRUE(ground.until([&] { return ground.count(3, 26) > before || ground.reported(tc, 2); }))
        << ground.ruza.output();
    ASSERT_FALSE(ground.reported(tc, 2)) << ground.ruza.output();
    const TmView* candidate = ground.last(3, 26);
    ASSERT_NE(candidate, nullptr);
    ASSERT_GE(candidate->sourceData.size(), 8u + 24u + 48u + 4u);
    if (be16(candidate->sourceData, 8 + 2 * 2) == sim::plpcdu::NOMINAL_COUNTS[2] &&
        be16(candidate->sourceData, 8 + 2 * 11) == sim::plpcdu::NOMINAL_COUNTS[11]) {
      adc = candidate;
    } else {
      ground.until([] { return false; }, 500ms);
    }
  }
  ASSERT_NE(adc, nullptr) << ground.ruza.output();
  for (size_t channel = 0; channel < 12; channel++) {
    EXPECT_EQ(be16(adc->sourceData, 8 + 2 * channel), sim::plpcdu::NOMINAL_COUNTS[channel])
        << "channel " << channel;
  }
  EXPECT_NEAR(beFloat(adc->sourceData, 8 + 24), 9.4f, 0.5f);
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 0, 0, sequence++)) << ground.ruza.output();
}
