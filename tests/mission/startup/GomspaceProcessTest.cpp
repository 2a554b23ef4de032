#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
constexpr uint16_t MODE_INFO = 7401;
constexpr uint16_t MODE_TRANSITION_FAILED = 7403;
constexpr uint16_t HEALTH_INFO = 7506;
constexpr uint16_t TRYING_RECOVERY = 7510;

// The simulators start with boot count 10 + node address.
constexpr uint32_t DOCK_BOOT_COUNT = 14;

constexpr uint16_t DEVICE_SENDING_COMMAND_FAILED = 2801;
constexpr uint16_t REPLY_TIMEOUT = 0x27A6;
constexpr uint32_t MODE_OFF = 0, MODE_ON = 1, MODE_NORMAL = 2, MODE_RAW = 3;
constexpr uint32_t HANDLERS[] = {P60DOCK_HANDLER, PDU1_HANDLER, PDU2_HANDLER, ACU_HANDLER};

// The switcher states: PDU1's nine output enables, then PDU2's.
constexpr size_t PCDU_PDU1_CH3 = 8 + 3;
constexpr size_t PCDU_PDU2_CH0 = 8 + 9;
// The ACU core set: 77 bytes of its twelve variables after object and set id, then their
// validity bits.
constexpr size_t ACU_VALIDITY = 8 + 77;

// The GomSpace simulators read their faults from this file of the run directory.
void writeFaults(const GroundSession& ground, const std::string& setting) {
  const std::string folder = ground.dir.path() + "/sim/gomspace";
  std::filesystem::create_directories(folder);
  {
    std::ofstream out(folder + "/.faults");
    out << setting << "\n";
  }
  std::filesystem::rename(folder + "/.faults", folder + "/faults");
}

size_t linesWith(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

GroundSession::Housekeeping acuCore(bool valid) {
  return {ACU_HANDLER, 7, true, [valid](const Bytes& d) {
            return d.size() >= ACU_VALIDITY + 2 &&
                   (valid ? d[ACU_VALIDITY] == 0xFF : d[ACU_VALIDITY] == 0 && d[ACU_VALIDITY + 1] == 0);
          }};
}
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
  constexpr size_t PDU1_CH3 = PCDU_PDU1_CH3;
  constexpr size_t PDU2_CH0 = PCDU_PDU2_CH0;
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

// Each power handler commanded off comes back: off (TC[200,3]), on and normal (TC[200,1]);
// a PDU1 switch command afterwards is carried out and seen back through the PCDU.
TEST(GomspaceProcess, PowerHandlersLeaveOffAgain) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.until([&] { return ground.event(P60_BOOT_COUNT, P60DOCK_HANDLER).has_value(); }))
      << ground.ruza.output();
  for (uint32_t handler : HANDLERS) {
    SCOPED_TRACE(handler);
    Bytes off = objectAnd(handler, MODE_OFF);
    off.push_back(0);
    Bytes tc = encodeTc(200, 3, off, ground.sequence++);
    const size_t before = ground.count(200, 6);
    ASSERT_TRUE(ground.client.sendAll(tc));
    ASSERT_TRUE(ground.until([&] { return ground.count(200, 6) > before; })) << ground.ruza.output();
    ASSERT_TRUE(ground.commandMode(handler, MODE_ON, 0, ground.sequence++)) << ground.ruza.output();
    ASSERT_TRUE(ground.commandMode(handler, MODE_NORMAL, 0, ground.sequence++))
        << ground.ruza.output();
  }
  Bytes on =
      encodeTc(8, 128, actionData(PDU1_HANDLER, 255, {0x00, 0x4B, 0x01, 0x01}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(on)) << ground.ruza.output();
  EXPECT_NE(ground.verification(on, 7), nullptr) << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> after = {
      {PCDU_HANDLER, 0, false,
       [&](const Bytes& d) { return d.size() >= 8 + 18 && d[PCDU_PDU1_CH3] == 1; }}};
  EXPECT_TRUE(ground.housekeeping(after)) << ground.problem.str() << ground.ruza.output();
  // Each handler announced off, on and normal in that order, and no transition failed.
  for (uint32_t handler : HANDLERS) {
    std::vector<uint32_t> modes;
    for (const auto& e : ground.events()) {
      if (e.reporter == handler && e.id == MODE_INFO) modes.push_back(e.p1);
      EXPECT_FALSE(e.reporter == handler && e.id == MODE_TRANSITION_FAILED) << std::hex << handler;
    }
    EXPECT_EQ(modes, (std::vector<uint32_t>{MODE_OFF, MODE_ON, MODE_NORMAL})) << std::hex << handler;
  }
}

// Dock sets that would switch off an output feeding PDU2, which feeds the computer, are
// refused: output 3 at 0x6B, output 7 at 0x6F, and output 3 at the end of a four-byte set from
// 0x68. Nothing is switched: the simulator cuts nothing, the PCDU housekeeping stays.
TEST(GomspaceProcess, TheDockRefusesToCutTheComputersFeed) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  // Once the PDUs' first tables reached the PCDU.
  std::vector<GroundSession::Housekeeping> before = {
      {PCDU_HANDLER, 0, false,
       [](const Bytes& d) { return d.size() >= 8 + 18 && d[PCDU_PDU2_CH0] == 1; }}};
  ASSERT_TRUE(ground.housekeeping(before)) << ground.problem.str() << ground.ruza.output();
  std::vector<Bytes> sets;
  for (const Bytes& data : {Bytes{0x00, 0x6B, 0x01, 0x00}, Bytes{0x00, 0x6F, 0x01, 0x00},
                            Bytes{0x00, 0x68, 0x04, 0x01, 0x01, 0x01, 0x00}}) {
    sets.push_back(encodeTc(8, 128, actionData(P60DOCK_HANDLER, 255, data), ground.sequence++));
  }
  for (const Bytes& tc : sets) {
    ASSERT_TRUE(ground.sendAndClose(tc)) << ground.ruza.output();
    const TmView* failed = ground.verification(tc, 6);
    ASSERT_NE(failed, nullptr) << ground.ruza.output();
    EXPECT_EQ(be16(failed->sourceData, 5), 1u);
    EXPECT_EQ(ground.verification(tc, 7), nullptr);
  }
  ASSERT_TRUE(ground.until([&] {
    size_t n = 0;
    for (const auto& e : ground.events()) n += e.id == SWITCHING_Q7S_DENIED && e.reporter == P60DOCK_HANDLER;
    return n == 3;
  })) << ground.ruza.output();
  // Two periods later the PDUs' tables show the same switches.
  ground.until([] { return false; }, 2500ms);
  std::vector<GroundSession::Housekeeping> afterwards = {
      {PCDU_HANDLER, 0, false, [](const Bytes& d) { return d.size() >= 8 + 18; }}};
  ASSERT_TRUE(ground.housekeeping(afterwards)) << ground.problem.str();
  EXPECT_EQ(Bytes(afterwards[0].reply.begin() + 8, afterwards[0].reply.begin() + 8 + 18),
            Bytes(before[0].reply.begin() + 8, before[0].reply.begin() + 8 + 18));
  EXPECT_EQ(ground.ruza.output().find("cuts the computer's supply"), std::string::npos)
      << ground.ruza.output();
}

// In MODE_RAW a raw CSP ping reaches the simulated PDU1 (its log) and completes once with one
// raw reply; a raw command to port 2 fails.
TEST(GomspaceProcess, RawCommandsAreSentAndTellTheTruth) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(PDU1_HANDLER, MODE_RAW, 0, ground.sequence++))
      << ground.ruza.output();
  Bytes ping = objectAnd(PDU1_HANDLER, 0);
  ping.resize(4);
  Bytes tapRaw = ping;
  tapRaw.push_back(1);
  Bytes tap = encodeTc(2, 129, tapRaw, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tap)) << ground.ruza.output();
  ASSERT_NE(ground.verification(tap, 7), nullptr) << ground.ruza.output();
  Bytes goodRaw = ping;
  for (uint8_t b : {0x01, 0x00, 0x04}) goodRaw.push_back(b);
  Bytes badRaw = ping;
  for (uint8_t b : {0x02, 0x00, 0x04}) badRaw.push_back(b);
  Bytes good = encodeTc(2, 128, goodRaw, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(good)) << ground.ruza.output();
  EXPECT_NE(ground.verification(good, 7), nullptr) << ground.ruza.output();
  const std::string log = ground.dir.path() + "/sim/gomspace/log";
  EXPECT_TRUE(ground.until([&] { return readText(log).find("pdu1: port 1, 4 bytes") != std::string::npos; }))
      << readText(log);
  ASSERT_TRUE(ground.until([&] { return ground.count(2, 130) >= 1; })) << ground.ruza.output();
  Bytes bad = encodeTc(2, 128, badRaw, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(bad)) << ground.ruza.output();
  EXPECT_EQ(ground.verification(bad, 7), nullptr);
  EXPECT_TRUE(ground.reported(bad, 6) || ground.reported(bad, 8)) << ground.ruza.output();
  EXPECT_EQ(readText(log).find("port 2"), std::string::npos) << readText(log);
  // Nothing else comes back in raw mode: no reply without a raw command.
  const size_t replies = ground.count(2, 130);
  ground.until([] { return false; }, 2500ms);
  EXPECT_EQ(ground.count(2, 130), replies);
}

// An ACU that falls silent for a minute: a handful of events (its first failed reads, one
// ignored reaction, the failed ping), its sets invalid, a ping ending TM[1,8] with the
// time-out code, no recovery, and the other devices keep their period (no missed deadline).
TEST(GomspaceProcess, ASilentAcuCostsOnlyItsOwnSlot) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> valid = {acuCore(true)};
  ASSERT_TRUE(ground.housekeeping(valid)) << ground.problem.str() << ground.ruza.output();
  writeFaults(ground, "acu=silent");
  const auto silentFrom = std::chrono::steady_clock::now();
  ASSERT_TRUE(ground.until([&] {
    return readText(ground.dir.path() + "/sim/gomspace/log").find("acu: port 1") != std::string::npos ||
           ground.event(DEVICE_SENDING_COMMAND_FAILED, ACU_HANDLER).has_value();
  }, 15s)) << ground.ruza.output();
  Bytes ping = encodeTc(8, 128, actionData(ACU_HANDLER, 1, {1, 2, 3}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(ping)) << ground.ruza.output();
  const TmView* failed = ground.verification(ping, 8);
  ASSERT_NE(failed, nullptr) << ground.ruza.output();
  EXPECT_EQ(be16(failed->sourceData, 4), REPLY_TIMEOUT) << hexText(failed->sourceData);
  EXPECT_EQ(ground.verification(ping, 7), nullptr);
  std::vector<GroundSession::Housekeeping> invalid = {acuCore(false)};
  ASSERT_TRUE(ground.housekeeping(invalid, 20s)) << ground.problem.str() << ground.ruza.output();
  ground.until([] { return false; },
               std::chrono::duration_cast<std::chrono::milliseconds>(
                   60s - (std::chrono::steady_clock::now() - silentFrom)));
  size_t acuEvents = 0;
  for (const auto& e : ground.events()) {
    if (e.reporter != ACU_HANDLER || e.severity < 2) continue;
    acuEvents++;
    for (uint16_t forbidden : {FDIR_CHANGED_STATE, FDIR_STARTS_RECOVERY, FDIR_TURNS_OFF_DEVICE,
                               CHANGING_MODE, HEALTH_INFO, TRYING_RECOVERY}) {
      EXPECT_NE(e.id, forbidden) << ground.ruza.output();
    }
  }
  EXPECT_LE(acuEvents, 8u) << ground.ruza.output();
  size_t ignored = 0;
  for (const auto& e : ground.events()) ignored += e.id == FDIR_REACTION_IGNORED && e.reporter == ACU_HANDLER;
  EXPECT_EQ(ignored, 1u);
  const std::string out = ground.ruza.output();
  EXPECT_EQ(linesWith(out, "task::printMissedDeadline: GS_PST_TASK"), 0u) << out;
  EXPECT_EQ(linesWith(out, "GomspaceDeviceHandler: 0x44250003 silent"), 1u) << out;
  // The ACU answers again: its set is valid once more.
  writeFaults(ground, "acu=none");
  std::vector<GroundSession::Housekeeping> back = {acuCore(true)};
  EXPECT_TRUE(ground.housekeeping(back, 20s)) << ground.problem.str() << ground.ruza.output();
}

// A PDU1 that drips its table, one item every 400 ms: its read ends at the deadline, and the
// task keeps its period.
TEST(GomspaceProcess, ADrippingDeviceDoesNotHoldTheTask) {
  setenv("RUZA_SIM_GOMSPACE", "pdu1=drip", 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> dock = {
      {P60DOCK_HANDLER, 5, true, [](const Bytes& d) { return d.size() > 8; }}};
  ASSERT_TRUE(ground.housekeeping(dock)) << ground.problem.str() << ground.ruza.output();
  ground.until([] { return false; }, 12s);
  const std::string out = ground.ruza.output();
  EXPECT_EQ(linesWith(out, "task::printMissedDeadline: GS_PST_TASK"), 0u) << out;
  EXPECT_EQ(linesWith(out, "GomspaceDeviceHandler: 0x44250001 silent"), 1u) << out;
  Bytes tc17 = encodeTc(17, 1, {}, ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(tc17)) << out;
  EXPECT_NE(ground.verification(tc17, 7), nullptr);
}
