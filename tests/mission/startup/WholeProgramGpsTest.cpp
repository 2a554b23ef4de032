#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t GPS_CONTROLLER = 0x44130045;
constexpr uint16_t GPS_FIX_CHANGE = 13100;

double beDouble(const Bytes& b, size_t offset) {
  uint64_t raw = (static_cast<uint64_t>(be32(b, offset)) << 32) | be32(b, offset + 4);
  return std::bit_cast<double>(raw);
}

// The fix changes the GPS controller reported so far, as (old, new).
std::vector<std::pair<uint32_t, uint32_t>> fixChanges(const GroundSession& ground) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const EventReport& e : ground.events()) {
    if (e.id == GPS_FIX_CHANGE && e.reporter == GPS_CONTROLLER && e.severity == 1) {
      out.emplace_back(e.p1, e.p2);
    }
  }
  return out;
}

bool contains(const std::vector<std::pair<uint32_t, uint32_t>>& changes,
              const std::vector<std::pair<uint32_t, uint32_t>>& wanted, size_t from = 0) {
  size_t next = 0;
  for (size_t i = from; i < changes.size() && next < wanted.size(); i++) {
    if (changes[i] == wanted[next]) next++;
  }
  return next == wanted.size();
}

// Whether the failure report carries the code in its source data.
bool carriesCode(const TmView* report, uint16_t code) {
  if (report == nullptr) return false;
  for (size_t i = 4; i + 1 < report->sourceData.size(); i++) {
    if (be16(report->sourceData, i) == code) return true;
  }
  return false;
}

}  // namespace

// The GPS controller runs in ACS_TASK against gpsd and the simulated receivers: the ground sees
// the fix come (0, 1), then (1, 3), the receiver's position and time in set 0, a reset of
// receiver 0 through action 5 (3, 1, then 1, 3 again) and an unknown action refused.
TEST(WholeProgramGps, FixPositionAndReceiverResetFromTheGround) {
  unsetenv("RUZA_SIM_GNSS");
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  for (const std::string& line : logLines(ground.ruza.output())) {
    EXPECT_EQ(line.find("GPS_CTRL"), std::string::npos) << line;
    EXPECT_EQ(line.find("GPSHyperionHandler"), std::string::npos) << line;
  }
  ASSERT_TRUE(ground.until([&] { return contains(fixChanges(ground), {{0, 1}, {1, 3}}); }, 30s))
      << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> set = {
      {GPS_CONTROLLER, 0, false, [](const Bytes& d) {
         // Four doubles, three bytes, the seconds, the year, five bytes, two validity bytes.
         return d.size() == 8 + 32 + 3 + 4 + 2 + 5 + 2 && d[8 + 32] == 3 &&
                (d[d.size() - 2] & 0x80) != 0;
       }}};
  ASSERT_TRUE(ground.housekeeping(set, 20s)) << ground.problem.str() << ground.ruza.output();
  const Bytes& d = set[0].reply;
  EXPECT_NEAR(beDouble(d, 8), 47.5, 1e-6);
  EXPECT_NEAR(beDouble(d, 16), 8.25, 1e-6);
  EXPECT_NEAR(beDouble(d, 24), 412.5, 1e-6);
  EXPECT_NEAR(beDouble(d, 32), 3.75, 0.01);
  EXPECT_EQ(d[8 + 33], 7);
  EXPECT_EQ(d[8 + 34], 8);
  const uint32_t seconds = be32(d, 8 + 35);
  EXPECT_GT(seconds, 1700000000u);
  EXPECT_GE(be16(d, 8 + 39), 2023u);
  // Every variable valid.
  EXPECT_EQ(d[d.size() - 2], 0xFF);
  EXPECT_EQ(d[d.size() - 1] & 0xFC, 0xFC);

  const size_t before = fixChanges(ground).size();
  Bytes reset = encodeTc(8, 128, actionData(GPS_CONTROLLER, 5, {0x00}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(reset, 15s)) << ground.ruza.output();
  EXPECT_TRUE(ground.reported(reset, 7)) << ground.ruza.output();
  ASSERT_TRUE(ground.until(
      [&] { return contains(fixChanges(ground), {{3, 1}, {1, 3}}, before); }, 30s))
      << ground.ruza.output();

  Bytes unknown = encodeTc(8, 128, actionData(GPS_CONTROLLER, 7, {0x00}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(unknown, 15s)) << ground.ruza.output();
  EXPECT_FALSE(ground.reported(unknown, 7));
  EXPECT_TRUE(carriesCode(ground.verification(unknown, 6), 0x3304) ||
              carriesCode(ground.verification(unknown, 8), 0x3304))
      << ground.ruza.output();
  Bytes empty = encodeTc(8, 128, actionData(GPS_CONTROLLER, 5), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(empty, 15s)) << ground.ruza.output();
  EXPECT_TRUE(carriesCode(ground.verification(empty, 6), 0x3302) ||
              carriesCode(ground.verification(empty, 8), 0x3302))
      << ground.ruza.output();
  EXPECT_EQ(ground.ruza.output().find("task::printMissedDeadline: ACS_TASK"), std::string::npos);
}

// gpsd down for the first seconds: the controller warns once, ACS_TASK keeps its deadlines, and
// the data comes once gpsd is up.
TEST(WholeProgramGps, GpsdDownForAWhileCostsNoDeadline) {
  setenv("RUZA_SIM_GNSS", "gpsd-down", 1);
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.until(
      [&] {
        auto changes = fixChanges(ground);
        return !changes.empty() && changes.front().first == 0;
      },
      40s))
      << ground.ruza.output();
  unsetenv("RUZA_SIM_GNSS");
  const std::string out = ground.ruza.output();
  size_t openFailures = 0;
  for (const std::string& line : logLines(out)) {
    if (line.find("GPSHyperionHandler::readGpsDataFromGpsd: Opening GPSMM Socket failed") !=
        std::string::npos) {
      openFailures++;
    }
  }
  EXPECT_EQ(openFailures, 1u) << out;
  EXPECT_EQ(out.find("task::printMissedDeadline: ACS_TASK"), std::string::npos) << out;
}
