#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/events/Event.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "tests/support/GroundSession.h"

using namespace std::chrono_literals;
using namespace testsupport;

// The GomSpace power devices on the host run: the program with its simulators behind the CSP
// link, driven only from the ground link.
namespace {

constexpr uint32_t PCDU_HANDLER = 0x442000A1;
constexpr uint32_t P60DOCK_HANDLER = 0x44250000;
constexpr uint32_t PDU1_HANDLER = 0x44250001;
constexpr uint32_t PDU2_HANDLER = 0x44250002;
constexpr uint32_t ACU_HANDLER = 0x44250003;

constexpr uint16_t SWITCH_HAS_CHANGED = 11301;
constexpr uint16_t SWITCHING_Q7S_DENIED = 11302;
constexpr uint16_t FDIR_REACTION_IGNORED = 11303;
constexpr uint16_t P60_BOOT_COUNT = 13200;
constexpr uint16_t BATT_MODE = 13201;
// What a failure isolation that starts a recovery or gives a device up would raise.
constexpr uint16_t FDIR_CHANGED_STATE = 7101;
constexpr uint16_t FDIR_STARTS_RECOVERY = 7102;
constexpr uint16_t FDIR_TURNS_OFF_DEVICE = 7103;
constexpr uint16_t CHANGING_MODE = 7400;
constexpr uint16_t HEALTH_INFO = 7506;
constexpr uint16_t TRYING_RECOVERY = 7510;

// The simulators start with boot count 10 + node address.
constexpr uint32_t DOCK_BOOT_COUNT = 14;

}  // namespace

// One start, checks that leave each other alone: the start events and slots, each handler
// polling in normal without a mode command, the dock's watchdog reset and parameter get, a
// switch set on PDU1 seen back through its housekeeping, and the refused set of the computer's
// own supply on PDU2. Commands to different handlers go out together.
TEST(GomspaceProcess, PowerDevicesOverTheGroundLink) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();

  // The dock's first table raises its boot count and battery mode.
  ASSERT_TRUE(ground.until([&] {
    return ground.event(P60_BOOT_COUNT, P60DOCK_HANDLER).has_value() &&
           ground.event(BATT_MODE, P60DOCK_HANDLER).has_value();
  })) << ground.ruza.output();
  std::optional<EventReport> boot = ground.event(P60_BOOT_COUNT, P60DOCK_HANDLER);
  EXPECT_EQ(boot->severity, 1u);
  EXPECT_EQ(boot->p1, DOCK_BOOT_COUNT);
  EXPECT_EQ(boot->p2, 0u);
  EXPECT_EQ(ground.event(BATT_MODE, P60DOCK_HANDLER)->severity, 1u);

  // Every slot of the GomSpace sequence found its object.
  std::string log = ground.ruza.output();
  for (uint32_t object : {PCDU_HANDLER, P60DOCK_HANDLER, PDU1_HANDLER, PDU2_HANDLER, ACU_HANDLER}) {
    char text[64];
    std::snprintf(text, sizeof(text), "Component 0x%08x not found", object);
    EXPECT_EQ(log.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(log.find("GomSpace PST initialization failed"), std::string::npos) << log;

  // In normal mode from the first cycle: each core set (a diagnostic one) carries its
  // simulator's boot count. The dock's set 6 gives the ground watchdog's count before the
  // reset, the switcher states PDU1 channel 3 off before the set.
  auto bootCount = [](size_t offset, uint32_t value) {
    return [=](const Bytes& d) { return d.size() >= offset + 4 && be32(d, offset) == value; };
  };
  constexpr size_t WDT_CNT_GND = 8 + 2 * 13 + 21;
  constexpr size_t WDT_GND_LEFT = WDT_CNT_GND + 20;
  // The switcher states: PDU1's nine output enables, then PDU2's.
  constexpr size_t PDU1_CH3 = 8 + 3;
  constexpr size_t PDU2_CH0 = 8 + 9;
  std::vector<GroundSession::Housekeeping> first = {
      {P60DOCK_HANDLER, 5, true, bootCount(8 + 65, DOCK_BOOT_COUNT)},
      {PDU1_HANDLER, 1, true, bootCount(8 + 45, 13)},
      {PDU2_HANDLER, 3, true, bootCount(8 + 45, 16)},
      {ACU_HANDLER, 7, true, bootCount(8 + 65, 12)},
      {PCDU_HANDLER, 0, false, [](const Bytes& d) { return d.size() >= 8 + 18; }},
  };
  ASSERT_TRUE(ground.housekeeping(first)) << ground.problem.str() << ground.ruza.output();
  EXPECT_EQ(first[4].reply[PDU1_CH3], 0u);
  EXPECT_EQ(first[4].reply[PDU2_CH0], 1u);
  std::vector<GroundSession::Housekeeping> before = {
      {P60DOCK_HANDLER, 6, false,
       [&](const Bytes& d) { return d.size() >= WDT_GND_LEFT + 4 && be32(d, WDT_GND_LEFT) != 0; }}};
  ASSERT_TRUE(ground.housekeeping(before)) << ground.problem.str() << ground.ruza.output();
  const uint32_t resets = be32(before[0].reply, WDT_CNT_GND);

  // Action 9 resets the dock's ground watchdog; a set of PDU1 channel 3 (address 0x4B) on is
  // accepted, started and completed; the same set of PDU2's address 0x48, the computer's own
  // supply, is refused whatever its value: a step failure with code 1 and SWITCHING_Q7S_DENIED.
  Bytes reset = encodeTc(8, 128, actionData(P60DOCK_HANDLER, 9), ground.sequence++);
  Bytes on =
      encodeTc(8, 128, actionData(PDU1_HANDLER, 255, {0x00, 0x4B, 0x01, 0x01}), ground.sequence++);
  std::vector<Bytes> q7s;
  for (uint8_t value : {0, 1}) {
    q7s.push_back(
        encodeTc(8, 128, actionData(PDU2_HANDLER, 255, {0x00, 0x48, 0x01, value}), ground.sequence++));
  }
  ASSERT_TRUE(ground.sendAndClose({reset, on, q7s[0]})) << ground.ruza.output();
  // Action 0 gets one parameter, the boot count of the dock's housekeeping table (table 4,
  // address 76, 4 bytes), as one data reply.
  Bytes get = encodeTc(8, 128, actionData(P60DOCK_HANDLER, 0, {4, 0, 76, 4}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose({get, q7s[1]})) << ground.ruza.output();

  EXPECT_NE(ground.verification(reset, 7), nullptr) << ground.ruza.output();
  for (const Bytes* tc : {&on, &get}) {
    EXPECT_NE(ground.verification(*tc, 1), nullptr);
    EXPECT_NE(ground.verification(*tc, 3), nullptr);
    EXPECT_NE(ground.verification(*tc, 7), nullptr) << ground.ruza.output();
    for (uint8_t failure : {2, 4, 6, 8}) {
      EXPECT_EQ(ground.verification(*tc, failure), nullptr) << int(failure);
    }
  }
  ASSERT_EQ(ground.count(8, 130), 1u);
  const Bytes param = ground.last(8, 130)->sourceData;
  ASSERT_EQ(param.size(), 8u + 6u + 4u) << hexText(param);
  EXPECT_EQ(be32(param, 0), P60DOCK_HANDLER);
  EXPECT_EQ(be32(param, 4), 0u);
  EXPECT_EQ(param[9], 4u);          // table
  EXPECT_EQ(be16(param, 10), 76u);  // address
  EXPECT_EQ(be16(param, 12), 4u);   // value size
  EXPECT_EQ(be32(param, 14), DOCK_BOOT_COUNT);
  for (const Bytes& tc : q7s) {
    SCOPED_TRACE(int(tc.back()));
    EXPECT_NE(ground.verification(tc, 1), nullptr);
    EXPECT_NE(ground.verification(tc, 3), nullptr);
    const TmView* failed = ground.verification(tc, 6);
    ASSERT_NE(failed, nullptr) << ground.ruza.output();
    ASSERT_EQ(failed->sourceData.size(), 15u);
    EXPECT_EQ(failed->sourceData[4], 1u);        // step
    EXPECT_EQ(be16(failed->sourceData, 5), 1u);  // code
    EXPECT_EQ(ground.verification(tc, 7), nullptr);
    EXPECT_EQ(ground.verification(tc, 8), nullptr);
  }
  auto denials = [&] {
    size_t n = 0;
    for (const auto& e : ground.events()) {
      n += e.id == SWITCHING_Q7S_DENIED && e.reporter == PDU2_HANDLER && e.severity == 3 &&
           e.p1 == 0 && e.p2 == 0;
    }
    return n;
  };

  // PDU1's housekeeping shows the channel on: the PCDU handler reports the change once and
  // its switcher states follow; the dock's count of ground watchdog resets rose by one; PDU2
  // channel 0 (switch 9) stayed on without a change.
  auto switchChanges = [&](uint32_t switchNumber) {
    std::vector<EventReport> out;
    for (const auto& e : ground.events()) {
      if (e.id == SWITCH_HAS_CHANGED && e.reporter == PCDU_HANDLER && e.p2 == switchNumber) {
        out.push_back(e);
      }
    }
    return out;
  };
  ASSERT_TRUE(ground.until([&] { return !switchChanges(3).empty() && denials() >= 2; }))
      << ground.ruza.output();
  EXPECT_EQ(switchChanges(3)[0].severity, 1u);
  EXPECT_EQ(switchChanges(3)[0].p1, 1u);
  std::vector<GroundSession::Housekeeping> after = {
      {P60DOCK_HANDLER, 6, false,
       [&](const Bytes& d) {
         return d.size() >= WDT_CNT_GND + 4 && be32(d, WDT_CNT_GND) == resets + 1;
       }},
      {PCDU_HANDLER, 0, false,
       [&](const Bytes& d) { return d.size() >= 8 + 18 && d[PDU1_CH3] == 1; }},
  };
  ASSERT_TRUE(ground.housekeeping(after))
      << ground.problem.str() << "ground watchdog resets before " << resets << "\n"
      << ground.ruza.output();
  EXPECT_EQ(after[1].reply[PDU2_CH0], 1u);
  EXPECT_EQ(denials(), 2u);
  EXPECT_EQ(switchChanges(3).size(), 1u);
  EXPECT_TRUE(switchChanges(9).empty());
}

// A silent ACU: the ground link keeps answering, the missed replies end in the reaction being
// ignored, and nothing starts a recovery or turns the ACU off.
TEST(GomspaceProcess, SilentAcuIsOnlyReported) {
  setenv("RUZA_SIM_GOMSPACE", "acu=silent", 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  Bytes ping = encodeTc(17, 1, {}, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(ping)) << ground.ruza.output();
  EXPECT_NE(ground.verification(ping, 7), nullptr);
  EXPECT_EQ(ground.count(17, 2), 1u);

  ASSERT_TRUE(ground.until(
      [&] { return ground.event(FDIR_REACTION_IGNORED, ACU_HANDLER).has_value(); }, 30s))
      << ground.ruza.output();
  std::optional<EventReport> ignored = ground.event(FDIR_REACTION_IGNORED, ACU_HANDLER);
  EXPECT_EQ(ignored->severity, 3u);
  EXPECT_TRUE(ignored->p1 == DeviceHandlerIF::DEVICE_MISSED_REPLY ||
              ignored->p1 == DeviceHandlerIF::DEVICE_REQUESTING_REPLY_FAILED ||
              ignored->p1 == DeviceHandlerIF::DEVICE_SENDING_COMMAND_FAILED)
      << std::hex << ignored->p1;
  EXPECT_EQ(ignored->p2, 0u);

  // Still answering afterwards; by then any recovery would have shown.
  ping = encodeTc(17, 1, {}, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(ping)) << ground.ruza.output();
  EXPECT_EQ(ground.count(17, 2), 2u);
  for (const auto& e : ground.events()) {
    if (e.reporter != ACU_HANDLER) continue;
    for (uint16_t forbidden : {FDIR_CHANGED_STATE, FDIR_STARTS_RECOVERY, FDIR_TURNS_OFF_DEVICE,
                               CHANGING_MODE, HEALTH_INFO, TRYING_RECOVERY}) {
      EXPECT_NE(e.id, forbidden) << ground.ruza.output();
    }
  }
  // The other devices stay unaffected: the dock still reads its table.
  EXPECT_TRUE(ground.event(P60_BOOT_COUNT, P60DOCK_HANDLER).has_value());
}
