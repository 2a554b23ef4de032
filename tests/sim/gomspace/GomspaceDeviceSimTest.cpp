/*
 * Sends CSP requests to the simulated devices over the can0 bus and compares the replies with the
 * state read straight from the simulator objects. The fixture starts the CSP stack, then attaches
 * and starts the simulators; setParam() writes to table 1, and the effect is looked up in the
 * table 4 image. The last two tests do without the fixture: one only applies fault texts, the
 * other lets the first open of the bus create the devices.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "hal/csp/csp.h"
#include "platform/SimCanBus.h"
#include "sim/gomspace/GomspaceDeviceSim.h"
#include "sim/gomspace/GomspaceHostRun.h"
#include "tests/support/CspTestStack.h"

namespace gs = sim::gomspace;

namespace {

using testsupport::eventually;

class GomspaceSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testsupport::startCspStack());
    sims = std::make_unique<gs::GomspaceSimulators>(platform::SimCanBus::named("can0")->attach());
    sims->start();
  }

  // A parameter set request to table 1; the one status byte, or -1 without a reply.
  int setParam(uint8_t node, uint16_t address, std::vector<uint8_t> value) {
    // Byte 3 is the length of what follows the header, two address bytes plus the value, so a one
    // byte value gives 3. The address goes high byte first: 317 is sent as 0x01, 0x3D.
    std::vector<uint8_t> request = {0xFF,
                                    0x01,
                                    0x00,
                                    static_cast<uint8_t>(2 + value.size()),
                                    0x0B,
                                    0xB0,
                                    0,
                                    0,
                                    0,
                                    0,
                                    static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address)};
    // The value is copied as given, so a value wider than a byte must already be in wire order.
    request.insert(request.end(), value.begin(), value.end());
    uint8_t status = 0;
    // Anything but a reply of exactly one byte becomes -1, which keeps a missing answer apart from
    // a device that answers 0 to refuse the write.
    if (csp_transaction_w_opts(1, node, 7, 500, request.data(), static_cast<int>(request.size()),
                               &status, 1, CSP_O_CRC32) != 1) {
      return -1;
    }
    return status;
  }

  // GoogleTest builds a new fixture for each test, so outputs, counters and faults set in one test
  // do not reach the next.
  std::unique_ptr<gs::GomspaceSimulators> sims;
};

}  // namespace

TEST_F(GomspaceSimTest, AtStartOnlyTheFeedsAndTheComputerSupplyAreOn) {
  for (uint8_t c = 0; c < 13; c++) {
    const bool on = c == 0 || c == 1 || c == 3 || c == 4 || c == 5 || c == 7;
    EXPECT_EQ(sims->dock().outputOn(c), on) << "dock channel " << static_cast<int>(c);
  }
  for (uint8_t c = 0; c < 9; c++) {
    EXPECT_EQ(sims->pdu2().outputOn(c), c == 0);
    EXPECT_FALSE(sims->pdu1().outputOn(c));
  }
  // Nodes 2, 3, 4 and 6 are the ACU, PDU1, the dock and PDU2. A ping returns its time in
  // milliseconds, so 0 is a success and only a negative value a failure.
  EXPECT_GE(csp_ping(2, 500, 4, CSP_O_NONE), 0);
  EXPECT_GE(csp_ping(3, 500, 4, CSP_O_NONE), 0);
  EXPECT_GE(csp_ping(4, 500, 4, CSP_O_NONE), 0);
  EXPECT_GE(csp_ping(6, 500, 4, CSP_O_NONE), 0);
}

TEST_F(GomspaceSimTest, OutputEnableWriteSwitchesTheChannelInHousekeeping) {
  // Table 1 holds one enable byte per channel from 0x48 on, so channel 2 is at 0x4A. Its state
  // shows in table 4 at 46 + 2.
  EXPECT_EQ(setParam(3, 0x48 + 2, {1}), 1);
  std::vector<uint8_t> hk = sims->pdu1().image(4);
  EXPECT_EQ(hk[46 + 2], 1);
  // Currents are two bytes each from 0, high byte first, so channel 2 is at 4. The nine of them
  // fill 18 bytes and the voltages follow, which puts channel 2 at 18 + 4 = 22.
  EXPECT_NE((hk[4] << 8) | hk[5], 0) << "current of channel 2";
  EXPECT_NE((hk[22] << 8) | hk[23], 0) << "voltage of channel 2";
  // The dock has its own layout: enables from 104, states from 52.
  EXPECT_EQ(setParam(4, 104 + 8, {1}), 1);
  EXPECT_EQ(sims->dock().image(4)[52 + 8], 1);
  EXPECT_EQ(setParam(3, 317, {1, 2}), 0) << "outside the table";
}

TEST_F(GomspaceSimTest, RebootCountsAndRestoresTheNormalOutputs) {
  // Channel 4 is off at start, so switching it on gives the reboot something to undo.
  ASSERT_EQ(setParam(3, 0x48 + 4, {1}), 1);
  const uint32_t boots = sims->pdu1().readU32(4, 60);
  csp_reboot(3);
  // The reboot request gets no answer, so the boot count is polled. The checks below rely on this
  // wait, as they would otherwise look at the state before the reboot.
  EXPECT_TRUE(eventually([&] { return sims->pdu1().readU32(4, 60) == boots + 1; }));
  EXPECT_EQ(sims->pdu1().readU32(4, 64), 0U);
  EXPECT_FALSE(sims->pdu1().outputOn(4));
}

TEST_F(GomspaceSimTest, GroundWatchdogResetAnswersOneAndReloads) {
  const uint8_t magic = 0x78;
  uint8_t reply = 0;
  ASSERT_EQ(csp_transaction_w_opts(1, 2, 9, 500, &magic, 1, &reply, 1, CSP_O_NONE), 1);
  EXPECT_EQ(reply, 1);
  EXPECT_EQ(sims->acu().readU32(4, 116), 1U);
  EXPECT_EQ(sims->acu().readU32(4, 120), gs::GomspaceDeviceSim::WATCHDOG_RELOAD_S);
}

TEST_F(GomspaceSimTest, UptimeAndWatchdogTimeCountEachSecond) {
  // Once a full second has been counted, the watchdog time must have dropped below its reload
  // value as well.
  EXPECT_TRUE(eventually([&] { return sims->dock().readU32(4, 80) >= 1; }, 3000));
  EXPECT_LT(sims->dock().readU32(4, 168), gs::GomspaceDeviceSim::WATCHDOG_RELOAD_S);
}

TEST_F(GomspaceSimTest, ANodeWithoutItsFeedStopsAnswering) {
  ASSERT_EQ(setParam(4, 104 + 1, {0}), 1);  // the dock's PDU1 feed
  EXPECT_EQ(csp_ping(3, 200, 4, CSP_O_NONE), -1);
  // Only the node behind the switched feed goes quiet; the others still answer.
  EXPECT_GE(csp_ping(6, 500, 4, CSP_O_NONE), 0);
  ASSERT_EQ(setParam(6, 0x48, {0}), 1);  // the computer's own supply: only logged
  EXPECT_GE(csp_ping(6, 500, 4, CSP_O_NONE), 0);
}

TEST_F(GomspaceSimTest, SingleGetAndItsFaultyLengths) {
  sims->pdu1().writeImage(4, 60, {0, 0, 0x01, 0x02});
  // This asks for table 4, address 60. The length is 2 because a get carries an address and no
  // value.
  const uint8_t request[12] = {0x00, 0x04, 0x00, 0x02, 0x0B, 0xB0, 0, 0, 0, 0, 0x00, 60};
  uint8_t reply[20] = {};
  ASSERT_EQ(csp_transaction_w_opts(1, 3, 7, 500, request, 12, reply, 16, CSP_O_CRC32), 1);
  // Two address bytes and four value bytes make 6, and they start after the 10 byte header.
  EXPECT_EQ((reply[2] << 8) | reply[3], 6);
  EXPECT_EQ(std::vector<uint8_t>(reply + 10, reply + 16),
            (std::vector<uint8_t>{0x00, 60, 0, 0, 0x01, 0x02}));
  sims->pdu1().setFault(gs::Fault::GET_LENGTH_1);
  ASSERT_EQ(csp_transaction_w_opts(1, 3, 7, 500, request, 12, reply, 16, CSP_O_CRC32), 1);
  // The reply still has 16 bytes, but its length field claims 1.
  EXPECT_EQ((reply[2] << 8) | reply[3], 1);
  sims->pdu1().setFault(gs::Fault::GET_WIDE_VALUE);
  // The wide value needs the larger buffer: 10 bytes of header, 2 of address and 8 of value make
  // 20.
  ASSERT_EQ(csp_transaction_w_opts(1, 3, 7, 500, request, 12, reply, 20, CSP_O_CRC32), 1);
  EXPECT_EQ((reply[2] << 8) | reply[3], 10);
}

TEST(GomspaceSimFaults, SettingNamesNodesAndFaults) {
  platform::SimCanBus* bus = platform::SimCanBus::named("canF");
  gs::GomspaceSimulators sims(bus->attach());
  EXPECT_TRUE(sims.applyFaults("acu=silent,pdu1=slow,dock=bad-crc"));
  EXPECT_EQ(sims.acu().fault(), gs::Fault::SILENT);
  EXPECT_EQ(sims.pdu1().fault(), gs::Fault::SLOW);
  EXPECT_EQ(sims.dock().fault(), gs::Fault::BAD_CRC);
  // One entry has an unknown fault and the other an unknown node. The text is refused and PDU2
  // keeps no fault.
  EXPECT_FALSE(sims.applyFaults("pdu2=melted,x=silent"));
  EXPECT_EQ(sims.pdu2().fault(), gs::Fault::NONE);
  EXPECT_TRUE(sims.applyFaults(""));
}

TEST(GomspaceHostRun, TheFirstOpenOfCan0BringsTheFourDevices) {
  // The setting and the hook must both be in place before the stack starts, because opening can0
  // there is what creates the devices.
  setenv("RUZA_SIM_GOMSPACE", "acu=silent", 1);
  platform::SimCanBus::setFirstOpenHook(&gs::attachOnFirstOpen);
  ASSERT_TRUE(testsupport::startCspStack());
  EXPECT_GE(csp_ping(3, 500, 4, CSP_O_NONE), 0);
  EXPECT_GE(csp_ping(4, 500, 4, CSP_O_NONE), 0);
  EXPECT_GE(csp_ping(6, 500, 4, CSP_O_NONE), 0);
  EXPECT_EQ(csp_ping(2, 200, 4, CSP_O_NONE), -1) << "the setting made the ACU silent";
}
