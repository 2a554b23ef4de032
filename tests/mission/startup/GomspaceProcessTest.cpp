#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "framework/core/events/Event.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

// The GomSpace power devices on the host run: the program with its simulators behind the CSP
// link, driven only from the ground link.
namespace {

constexpr uint16_t GROUND_PORT = 7301;
// Telecommands the housekeeping service keeps open at once; more are refused.
constexpr size_t HOUSEKEEPING_OPEN_COMMANDS = 4;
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

Bytes objectAnd(uint32_t object, uint32_t value) {
  Bytes data;
  putBe32(data, object);
  putBe32(data, value);
  return data;
}

Bytes action(uint32_t object, uint32_t actionId, const Bytes& data = {}) {
  Bytes out = objectAnd(object, actionId);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

struct EventReport {
  uint8_t severity;
  uint16_t id;
  uint32_t reporter;
  uint32_t p1;
  uint32_t p2;
};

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
  const TmView* report(const Bytes& tc, uint8_t sub) const {
    for (const auto& p : packets) {
      if (p.service == 1 && p.subservice == sub && p.sourceData.size() >= 4 &&
          be16(p.sourceData, 0) == be16(tc, 0) && be16(p.sourceData, 2) == be16(tc, 2)) {
        return &p;
      }
    }
    return nullptr;
  }

  std::vector<EventReport> events() const {
    std::vector<EventReport> out;
    for (const auto& p : packets) {
      if (p.service != 5 || p.sourceData.size() < 14) continue;
      out.push_back({p.subservice, be16(p.sourceData, 0), be32(p.sourceData, 2),
                     be32(p.sourceData, 6), be32(p.sourceData, 10)});
    }
    return out;
  }

  // The first report of the event from that reporter.
  std::optional<EventReport> event(uint16_t id, uint32_t reporter) const {
    for (const auto& e : events()) {
      if (e.id == id && e.reporter == reporter) return e;
    }
    return std::nullopt;
  }

  const TmView* last(uint8_t service, uint8_t subservice) const {
    for (auto it = packets.rbegin(); it != packets.rend(); ++it) {
      if (it->service == service && it->subservice == subservice) return &*it;
    }
    return nullptr;
  }

  // Sends the telecommands at once (to different handlers, which work side by side) and waits
  // until every one is closed (completion, or any failure).
  bool sendAndClose(const std::vector<Bytes>& tcs, std::chrono::milliseconds deadline = 10s) {
    for (const Bytes& tc : tcs) {
      if (!client.sendAll(tc)) return false;
    }
    return until(
        [&] {
          for (const Bytes& tc : tcs) {
            if (!(report(tc, 2) || report(tc, 4) || report(tc, 6) || report(tc, 7) ||
                  report(tc, 8))) {
              return false;
            }
          }
          return true;
        },
        deadline);
  }
  bool sendAndClose(const Bytes& tc) { return sendAndClose(std::vector<Bytes>{tc}); }

  // A one-shot of a housekeeping set (TC[3,27], or TC[3,28] for a diagnostic set), asked again
  // until its reply fits; `reply` keeps the source data of the fitting one.
  struct Housekeeping {
    uint32_t object;
    uint32_t set;
    bool diagnostic;
    std::function<bool(const Bytes&)> fits;
    Bytes reply{};
    bool done = false;
  };

  // Asks for the sets side by side, since each handler takes one message a cycle, as many at
  // once as the housekeeping service keeps open; false when one is refused or does not fit by
  // the deadline.
  bool housekeeping(std::vector<Housekeeping>& requests, std::chrono::milliseconds deadline = 15s) {
    struct InFlight {
      Bytes tc;
      size_t from = 0;
      bool waiting = false;
    };
    std::vector<InFlight> flights(requests.size());
    auto end = std::chrono::steady_clock::now() + deadline;
    bool refused = false;
    auto inFlight = [&] {
      size_t n = 0;
      for (const InFlight& f : flights) n += f.waiting;
      return n;
    };
    auto settle = [&] {
      bool answered = false;
      for (size_t i = 0; i < requests.size(); i++) {
        Housekeeping& r = requests[i];
        InFlight& f = flights[i];
        if (r.done || !f.waiting) continue;
        for (uint8_t sub : {2, 4, 8}) {
          if (const TmView* failure = report(f.tc, sub)) {
            refused = true;
            problem << "set " << r.set << " of 0x" << std::hex << r.object << std::dec
                    << " refused: " << hexText(failure->sourceData) << "\n";
          }
        }
        for (size_t k = f.from; k < packets.size(); k++) {
          const TmView& p = packets[k];
          if (p.service == 3 && p.subservice == (r.diagnostic ? 26 : 25) &&
              p.sourceData.size() >= 8 && be32(p.sourceData, 0) == r.object &&
              be32(p.sourceData, 4) == r.set) {
            f.waiting = false;
            answered = true;
            if (r.fits(p.sourceData)) {
              r.reply = p.sourceData;
              r.done = true;
            }
            break;
          }
        }
      }
      return answered || refused;
    };
    for (;;) {
      bool all = true;
      for (size_t i = 0; i < requests.size(); i++) {
        if (requests[i].done) continue;
        all = false;
        if (flights[i].waiting) continue;
        if (inFlight() >= HOUSEKEEPING_OPEN_COMMANDS) continue;
        flights[i].tc = encodeTc(3, requests[i].diagnostic ? 28 : 27,
                                 objectAnd(requests[i].object, requests[i].set), sequence++);
        flights[i].from = packets.size();
        flights[i].waiting = true;
        if (!client.sendAll(flights[i].tc)) return false;
      }
      if (all) return true;
      auto now = std::chrono::steady_clock::now();
      if (refused || now >= end ||
          !until(settle, std::chrono::duration_cast<std::chrono::milliseconds>(end - now))) {
        for (const Housekeeping& r : requests) {
          if (!r.done) {
            problem << "set " << r.set << " of 0x" << std::hex << r.object << std::dec
                    << " not as expected\n";
          }
        }
        return false;
      }
    }
  }

  // What went wrong in the last failed exchange.
  std::ostringstream problem;
  uint16_t sequence = 100;
  RunDirectory dir;
  RuzaProcess ruza;
  LoopbackClient client;
  TmStreamDecoder decoder;
  std::vector<TmView> packets;
};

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
  Bytes reset = encodeTc(8, 128, action(P60DOCK_HANDLER, 9), ground.sequence++);
  Bytes on =
      encodeTc(8, 128, action(PDU1_HANDLER, 255, {0x00, 0x4B, 0x01, 0x01}), ground.sequence++);
  std::vector<Bytes> q7s;
  for (uint8_t value : {0, 1}) {
    q7s.push_back(
        encodeTc(8, 128, action(PDU2_HANDLER, 255, {0x00, 0x48, 0x01, value}), ground.sequence++));
  }
  ASSERT_TRUE(ground.sendAndClose({reset, on, q7s[0]})) << ground.ruza.output();
  // Action 0 gets one parameter, the boot count of the dock's housekeeping table (table 4,
  // address 76, 4 bytes), as one data reply.
  Bytes get = encodeTc(8, 128, action(P60DOCK_HANDLER, 0, {4, 0, 76, 4}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose({get, q7s[1]})) << ground.ruza.output();

  EXPECT_NE(ground.report(reset, 7), nullptr) << ground.ruza.output();
  for (const Bytes* tc : {&on, &get}) {
    EXPECT_NE(ground.report(*tc, 1), nullptr);
    EXPECT_NE(ground.report(*tc, 3), nullptr);
    EXPECT_NE(ground.report(*tc, 7), nullptr) << ground.ruza.output();
    for (uint8_t failure : {2, 4, 6, 8}) {
      EXPECT_EQ(ground.report(*tc, failure), nullptr) << int(failure);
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
    EXPECT_NE(ground.report(tc, 1), nullptr);
    EXPECT_NE(ground.report(tc, 3), nullptr);
    const TmView* failed = ground.report(tc, 6);
    ASSERT_NE(failed, nullptr) << ground.ruza.output();
    ASSERT_EQ(failed->sourceData.size(), 15u);
    EXPECT_EQ(failed->sourceData[4], 1u);        // step
    EXPECT_EQ(be16(failed->sourceData, 5), 1u);  // code
    EXPECT_EQ(ground.report(tc, 7), nullptr);
    EXPECT_EQ(ground.report(tc, 8), nullptr);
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
  EXPECT_NE(ground.report(ping, 7), nullptr);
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
