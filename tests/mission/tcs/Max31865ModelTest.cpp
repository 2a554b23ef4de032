#include <gtest/gtest.h>

#include <fstream>

#include "sim/tcs/RtdHostRun.h"
#include "tests/mission/tcs/RtdBench.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using RtdFault = sim::Max31865Model::RtdFault;

namespace {

// The converter model as the bus sees it: each SPI interface transfer is one access, framed by
// the interface's own select.
class Max31865ModelTest : public ::testing::Test {
 protected:
  void SetUp() override { bench.registerAll(); }
  Bytes exchange(Bytes tx, size_t rtd = 0) {
    EXPECT_EQ(bench.spi.sendMessage(bench.spiCookies[rtd].get(), tx.data(), tx.size()),
              RESULT_OK);
    uint8_t* reply = nullptr;
    size_t size = 0;
    EXPECT_EQ(bench.spi.readReceivedMessage(bench.spiCookies[rtd].get(), &reply, &size),
              RESULT_OK);
    return Bytes(reply, reply + size);
  }
  void configure(size_t rtd = 0) { exchange({0x80, 0xC0}, rtd); }

  RtdBench bench;
};

TEST_F(Max31865ModelTest, ConvertsOnlyWithBiasAndAutomaticConversion) {
  bench.models[0].setCode(0x1234);
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0x00, 0x00}));
  exchange({0x80, 0x80});
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0x00, 0x00}));
  configure();
  EXPECT_EQ(exchange({0x00, 0x00, 0x24, 0x68}), (Bytes{0xFF, 0xC0, 0x24, 0x68}));
}

TEST_F(Max31865ModelTest, WritesFromTheAddressOnAndLatchesThresholdFaultsUntilCleared) {
  configure();
  bench.models[0].setCode(0x2000);
  // High threshold 0x2000 (as register word 0x4000), low 0: at the threshold is a fault.
  exchange({0x83, 0x40, 0x00, 0x00, 0x00});
  EXPECT_EQ(bench.models[0].registerValue(3), 0x40);
  EXPECT_EQ(bench.models[0].registerValue(6), 0x00);
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0x40, 0x01}));
  EXPECT_EQ(exchange({0x07, 0x00}), (Bytes{0xFF, 0x80}));
  // Back below the threshold the fault stays latched until the fault clear.
  bench.models[0].setCode(0x1000);
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0x20, 0x01}));
  exchange({0x80, 0xC2});
  EXPECT_EQ(exchange({0x00, 0x00, 0x00, 0x01}), (Bytes{0xFF, 0xC0, 0x20, 0x00}));
  // The RTD registers are read-only.
  exchange({0x81, 0x12, 0x34});
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0x20, 0x00}));
}

TEST_F(Max31865ModelTest, FaultsSilentGarbageAndFaultBit) {
  configure();
  bench.models[0].setCode(0x1000);
  bench.models[0].setRtdFault(RtdFault::SILENT);
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0xFF, 0xFF}));
  bench.models[0].setRtdFault(RtdFault::FAULT_BIT);
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0x20, 0x01}));
  bench.models[0].setRtdFault(RtdFault::GARBAGE);
  bool differs = false;
  for (int i = 0; i < 4; i++) differs |= exchange({0x01, 0x00, 0x00}) != Bytes{0xFF, 0x20, 0x00};
  EXPECT_TRUE(differs);
  bench.models[0].setRtdFault(RtdFault::FAILING_BUS);
  Bytes tx{0x01, 0x00, 0x00};
  EXPECT_EQ(bench.spi.sendMessage(bench.spiCookies[0].get(), tx.data(), tx.size()),
            SpiComIF::SPI_FULL_DUPLEX_TRANSFER_FAILED);
  bench.models[0].setRtdFault(RtdFault::NONE);
  EXPECT_EQ(exchange({0x01, 0x00, 0x00}), (Bytes{0xFF, 0x20, 0x00}));
}

// Without power the data line idles high and the registers return to their reset values.
TEST_F(Max31865ModelTest, LosesItsRegistersWithoutPower) {
  configure();
  bench.switcher.forceState(sim::Max31865Model::POWER_SWITCH, false);
  EXPECT_EQ(exchange({0x00, 0x00}), (Bytes{0xFF, 0xFF}));
  bench.switcher.forceState(sim::Max31865Model::POWER_SWITCH, true);
  EXPECT_EQ(exchange({0x00, 0x00, 0x00, 0x00, 0xFF}), (Bytes{0xFF, 0x00, 0x00, 0x00, 0xFF}));
}

// Only a falling select starts an access: bytes while the select stays high reach nothing, and
// a second transfer inside one select continues the access of the first.
TEST_F(Max31865ModelTest, AccessesFollowTheSelectEdges) {
  SpiCookie& cookie = *bench.spiCookies[0];
  cookie.setManualChipSelectLock(true);
  Bytes write{0x80, 0xC0};
  ASSERT_EQ(bench.spi.sendMessage(&cookie, write.data(), write.size()), RESULT_OK);
  EXPECT_EQ(bench.models[0].registerValue(0), 0x00);
  ASSERT_EQ(bench.gpioIF.pullLow(RtdBench::csId(0)), RESULT_OK);
  ASSERT_EQ(bench.spi.sendMessage(&cookie, write.data(), 1), RESULT_OK);
  ASSERT_EQ(bench.spi.sendMessage(&cookie, write.data() + 1, 1), RESULT_OK);
  ASSERT_EQ(bench.gpioIF.pullHigh(RtdBench::csId(0)), RESULT_OK);
  cookie.setManualChipSelectLock(false);
  EXPECT_EQ(bench.models[0].registerValue(0), 0xC0);
  EXPECT_EQ(bench.models[0].accesses(), 1u);
}

TEST(RtdFaultFile, NamesEachRtdsFault) {
  HostRunRoot root;
  const std::string path = root.path("/faults");
  {
    std::ofstream out(path);
    out << "rtd0=silent\nrtd3=garbage\nrtd7=fault\nrtd15=failing\nrtd1=none\nrtd2=burning\n";
  }
  EXPECT_EQ(sim::tcs::faultFromFile(path, 0), RtdFault::SILENT);
  EXPECT_EQ(sim::tcs::faultFromFile(path, 1), RtdFault::NONE);
  EXPECT_EQ(sim::tcs::faultFromFile(path, 2), RtdFault::NONE);
  EXPECT_EQ(sim::tcs::faultFromFile(path, 3), RtdFault::GARBAGE);
  EXPECT_EQ(sim::tcs::faultFromFile(path, 7), RtdFault::FAULT_BIT);
  EXPECT_EQ(sim::tcs::faultFromFile(path, 15), RtdFault::FAILING_BUS);
  EXPECT_EQ(sim::tcs::faultFromFile(root.path("/none"), 0), RtdFault::NONE);
}

}  // namespace
