#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

#include "tests/support/GroundSession.h"
#include "tests/support/LogLines.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

constexpr uint32_t PDU1_HANDLER = 0x44250001;
constexpr uint32_t PCDU_HANDLER = 0x442000A1;
constexpr uint32_t RTD_0_IC3_PLOC_HEATSPREADER = 0x44420016;
// The PCDU handler's switch states (set 0) from byte 8 on: switch 0 is the TCS board.
constexpr size_t PCDU_TCS_BOARD = 8 + 0;
// Set 1 of an RTD handler: object and set id, four floats... the temperature is pool id 1.
constexpr size_t RTD_SET_SIZE = 8 + 4 + 4 + 1 + 1 + 1;
constexpr size_t RTD_TEMPERATURE = 8 + 4;
// Only the temperature (the second of the four variables) is valid.
constexpr uint8_t RTD_VALIDITY = 0x40;

std::string hex(uint32_t id) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0') << id;
  return text.str();
}

}  // namespace

// The RTD chain flies: the reader's task and the sixteen handlers' slots are kept, and with the
// TCS board's channel switched on by hand, RTD 0 goes on and to normal from the ground and its
// set shows the host run's model at 20 degrees Celsius, valid.
TEST(RtdProcess, RtdZeroShowsItsModelOverTheGround) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  const std::string startLog = ground.ruza.output();
  for (const std::string& line : logLines(startLog)) {
    if (line.rfind("ERROR", 0) != 0 && line.rfind("WARNING", 0) != 0) continue;
    EXPECT_EQ(line.find("SPI_RTD_POLLING"), std::string::npos) << line;
    EXPECT_EQ(line.find("RTD converter models"), std::string::npos) << line;
    for (uint32_t id = RTD_0_IC3_PLOC_HEATSPREADER; id <= 0x44420031; id++) {
      EXPECT_EQ(line.find(hex(id)), std::string::npos) << line;
    }
  }
  // PDU1 channel 0 on, as the TCS board assembly will do it: parameter 0x48 of table 1.
  Bytes on =
      encodeTc(8, 128, actionData(PDU1_HANDLER, 255, {0x00, 0x48, 0x01, 0x01}), ground.sequence++);
  ASSERT_TRUE(ground.sendAndClose(on)) << ground.ruza.output();
  ASSERT_TRUE(ground.reported(on, 7)) << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> power = {
      {PCDU_HANDLER, 0, false,
       [](const Bytes& d) { return d.size() > PCDU_TCS_BOARD && d[PCDU_TCS_BOARD] == 1; }}};
  ASSERT_TRUE(ground.housekeeping(power, 20s)) << ground.problem.str() << ground.ruza.output();
  // The device handler base refuses normal straight from off: on first.
  ASSERT_TRUE(ground.commandMode(RTD_0_IC3_PLOC_HEATSPREADER, 1, 0, ground.sequence++))
      << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(RTD_0_IC3_PLOC_HEATSPREADER, 2, 0, ground.sequence++))
      << ground.ruza.output();
  std::vector<GroundSession::Housekeeping> sets = {
      {RTD_0_IC3_PLOC_HEATSPREADER, 1, false, [](const Bytes& d) {
         return d.size() == RTD_SET_SIZE && beFloat(d, RTD_TEMPERATURE) == 20.0f &&
                d.back() == RTD_VALIDITY;
       }}};
  ASSERT_TRUE(ground.housekeeping(sets)) << ground.problem.str() << ground.ruza.output();
  EXPECT_EQ(be32(sets[0].reply, 0), RTD_0_IC3_PLOC_HEATSPREADER);
  EXPECT_EQ(be32(sets[0].reply, 4), 1u);
}
