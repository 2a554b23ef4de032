#include <gtest/gtest.h>

#include <stdexcept>
#include <chrono>
#include <thread>

#include "platform/SimulatedGpio.h"
#include "tests/mission/tcs/RtdBench.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/ManualUptime.h"

using namespace testsupport;
using Bytes = std::vector<uint8_t>;
using RtdFault = sim::Max31865Model::RtdFault;

namespace {

constexpr uint64_t START_MS = 1'000'000;

struct Uptime {
  Uptime() { ManualUptime::install(START_MS); }
  ~Uptime() { ManualUptime::uninstall(); }
};

std::vector<Bytes> wireOf(const std::vector<platform::SpiTransferRecord>& records) {
  std::vector<Bytes> wire;
  for (const auto& record : records) wire.push_back(record.tx);
  return wire;
}

uint16_t codeOf(double celsius) { return MAX31865::codeFromCelsius(celsius); }

class RtdReader : public ::testing::Test {
 protected:
  // Switched on (or active) and past its warm-up: the next cycle configures it.
  void warmUp(size_t rtd, Bytes request) {
    ASSERT_EQ(bench.request(rtd, std::move(request)), RESULT_OK);
    ManualUptime::advanceMs(MAX31865::WARM_UP_MS);
  }
  ReturnCode cycle() { return bench.reader.performOperation(0); }

  Uptime uptime;
  RtdBench bench;
};

struct RequestCase {
  const char* name;
  Bytes bytes;
  ReturnCode result;
  bool switchedOn;
  bool readingEnabled;
  bool lowPending;
  bool highPending;
  uint16_t low;
  uint16_t high;
};

class RtdRequests : public RtdReader, public ::testing::WithParamInterface<RequestCase> {};

// Each request to an RTD that is off, and what it leaves in the cookie.
const RequestCase REQUESTS[] = {
    {"Empty", {}, RESULT_OK, false, false, false, false, 0, 0},
    {"On", {0}, RESULT_OK, true, false, false, false, 0, 0},
    {"OnWithThresholds", {0, 0x12, 0x34, 0x56, 0x78}, RESULT_OK, true, false, true, true, 0x1234,
     0x5678},
    {"OnCutShort", {0, 0x12}, RESULT_FAILED, false, false, false, false, 0, 0},
    {"OnFourBytes", {0, 1, 2, 3}, RESULT_FAILED, false, false, false, false, 0, 0},
    {"One", {1, 9, 9}, RESULT_OK, false, false, false, false, 0, 0},
    {"Active", {2}, RESULT_OK, true, true, false, false, 0, 0},
    {"ActiveWithThresholds", {2, 0, 1, 0xFF, 0xFE}, RESULT_OK, true, true, true, true, 0x0001,
     0xFFFE},
    {"ActiveThreeBytes", {2, 0, 1}, RESULT_FAILED, false, false, false, false, 0, 0},
    {"LowThreshold", {3, 0xAB, 0xCD}, RESULT_OK, false, false, true, false, 0xABCD, 0},
    {"LowThresholdTwoBytes", {3, 0xAB}, RESULT_FAILED, false, false, false, false, 0, 0},
    {"LowThresholdFourBytes", {3, 1, 2, 3}, RESULT_FAILED, false, false, false, false, 0, 0},
    {"HighThreshold", {4, 0x80, 0x01}, RESULT_OK, false, false, false, true, 0, 0x8001},
    {"HighThresholdOneByte", {4}, RESULT_FAILED, false, false, false, false, 0, 0},
    {"Off", {5, 1, 2, 3, 4}, RESULT_OK, false, false, false, false, 0, 0},
    {"Six", {6}, RESULT_OK, false, false, false, false, 0, 0},
    {"Seven", {7, 0, 0, 0, 0}, RESULT_OK, false, false, false, false, 0, 0},
    {"Eight", {8}, RESULT_FAILED, false, false, false, false, 0, 0},
    {"TwoHundredFiftyFive", {255, 0, 0}, RESULT_FAILED, false, false, false, false, 0, 0},
};

TEST_P(RtdRequests, LeaveTheCookieAsTabled) {
  const RequestCase& c = GetParam();
  bench.registerRtd(3);
  CaptureStdout out;
  EXPECT_EQ(bench.request(3, c.bytes), c.result);
  out.stop();
  const Max31865ReaderCookie& cookie = *bench.cookies[3];
  EXPECT_EQ(cookie.switchedOn, c.switchedOn);
  EXPECT_EQ(cookie.readingEnabled, c.readingEnabled);
  EXPECT_FALSE(cookie.configDone);
  EXPECT_EQ(cookie.lowThresholdPending, c.lowPending);
  EXPECT_EQ(cookie.highThresholdPending, c.highPending);
  EXPECT_EQ(cookie.lowThreshold, c.low);
  EXPECT_EQ(cookie.highThreshold, c.high);
  const bool invalid = !c.bytes.empty() && c.bytes[0] >= 8;
  std::vector<std::string> lines = logMessages(out.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Max31865RtdReader::sendMessage: Invalid command"),
            invalid ? 1 : 0)
      << out.text();
  // A request only changes the cookie; the bus hears of it in the reader's next cycle.
  EXPECT_TRUE(bench.transfers().empty());
}

INSTANTIATE_TEST_SUITE_P(Table, RtdRequests, ::testing::ValuesIn(REQUESTS),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtdReader, OnToAnRtdThatIsOnKeepsItsWarmUpAndReading) {
  bench.registerRtd(0);
  ASSERT_EQ(bench.request(0, {2}), RESULT_OK);
  ManualUptime::advanceMs(60);
  ASSERT_EQ(bench.request(0, {0, 1, 2, 3, 4}), RESULT_OK);
  EXPECT_TRUE(bench.cookies[0]->readingEnabled);
  EXPECT_FALSE(bench.cookies[0]->lowThresholdPending);
  ManualUptime::advanceMs(40);
  cycle();
  EXPECT_TRUE(bench.cookies[0]->configDone);
  // ACTIVE to an RTD that is on and configured only enables its reading.
  ASSERT_EQ(bench.request(1, {}), RESULT_OK);
  bench.transfers();
  ASSERT_EQ(bench.request(0, {2}), RESULT_OK);
  EXPECT_TRUE(bench.cookies[0]->configDone);
}

// The warm-up: 99 ms after ON nothing reaches the chip, at 100 ms it is configured.
TEST_F(RtdReader, ConfiguresAnRtdOnlyAfterItsWarmUp) {
  bench.registerAll();
  ASSERT_EQ(bench.request(4, {0}), RESULT_OK);
  ManualUptime::advanceMs(99);
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_TRUE(bench.transfers().empty());
  EXPECT_FALSE(bench.record(4).isConfigured);
  ManualUptime::advanceMs(1);
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_EQ(bench.transfers().size(), 3u);
  EXPECT_TRUE(bench.record(4).isConfigured);
  EXPECT_TRUE(bench.cookies[4]->configDone);
}

// Configured but not to be read: no read transfer, neither now nor in later cycles.
TEST_F(RtdReader, ReadsNothingWithoutAnRtdOnAndToBeRead) {
  bench.registerAll();
  for (int i = 0; i < 3; i++) EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_TRUE(bench.transfers().empty());
  warmUp(2, {0});
  cycle();
  bench.transfers();
  for (int i = 0; i < 3; i++) EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_TRUE(bench.transfers().empty());
  EXPECT_FALSE(bench.record(2).isActive);
}

// Each access of a configuration is framed by its own select, with the bus mutex held: the
// chip takes every register write, thresholds included.
TEST_F(RtdReader, FramesEveryAccessOfAConfigurationByItsOwnSelect) {
  bench.registerAll();
  warmUp(7, {0, 0x10, 0x00, 0x70, 0x00});
  cycle();
  auto records = bench.transfers();
  EXPECT_EQ(wireOf(records), (std::vector<Bytes>{{0x80, 0xC0},
                                                 {0x85, 0x10, 0x00},
                                                 {0x83, 0x70, 0x00},
                                                 {0x00, 0x00},
                                                 {0x80, 0xC2}}));
  for (const auto& record : records) {
    EXPECT_EQ(record.device, "rtd-7");
    EXPECT_EQ(record.settings.mode, spi::MODE_3);
    EXPECT_EQ(record.settings.speedHz, 2000000u);
  }
  EXPECT_EQ(bench.selectLevels(7), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
  sim::Max31865Model& model = bench.models[7];
  EXPECT_EQ(model.registerValue(MAX31865::CONFIG_REGISTER), 0xC0);
  EXPECT_EQ(model.registerValue(MAX31865::LOW_THRESHOLD_MSB_REGISTER), 0x10);
  EXPECT_EQ(model.registerValue(MAX31865::HIGH_THRESHOLD_MSB_REGISTER), 0x70);
  EXPECT_EQ(model.accesses(), 5u);
  EXPECT_EQ(model.configWrites(), 2u);
  // The thresholds are written again at the next configuration.
  ASSERT_EQ(bench.request(7, {5}), RESULT_OK);
  warmUp(7, {0});
  cycle();
  EXPECT_EQ(bench.transfers().size(), 5u);
}

TEST_F(RtdReader, ReadsEveryRtdOnToBeReadAndConfiguredEachCycle) {
  bench.registerAll();
  for (size_t k : {1u, 9u, 15u}) ASSERT_EQ(bench.request(k, {2}), RESULT_OK);
  ManualUptime::advanceMs(100);
  EXPECT_EQ(cycle(), RESULT_OK);
  auto wire = wireOf(bench.transfers());
  ASSERT_EQ(wire.size(), 3u * 3 + 3);
  EXPECT_EQ(std::count(wire.begin(), wire.end(), Bytes{0x01, 0x00, 0x00}), 3);
  for (size_t k : {1u, 9u, 15u}) {
    RtdBench::Record record = bench.record(k);
    EXPECT_EQ(record.size, 10u);
    EXPECT_TRUE(record.isConfigured);
    EXPECT_TRUE(record.isActive);
    EXPECT_EQ(record.rtdCode, codeOf(20.0 + k)) << k;
    EXPECT_FALSE(record.faultFlag);
  }
  bench.models[9].setTemperatureC(-40.0);
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_EQ(wireOf(bench.transfers()), std::vector<Bytes>(3, Bytes{0x01, 0x00, 0x00}));
  EXPECT_EQ(bench.record(9).rtdCode, codeOf(-40.0));
}

// A register word 0x80 0x01: code 0x4000, the fault bit kept in the record.
TEST_F(RtdReader, TakesTheCodeAndTheFaultBitFromTheRegisterWord) {
  bench.registerAll();
  bench.models[0].setCode(0x4000);
  bench.models[0].setRtdFault(RtdFault::FAULT_BIT);
  warmUp(0, {2});
  cycle();
  auto records = bench.transfers();
  ASSERT_FALSE(records.empty());
  RtdBench::Record record = bench.record(0);
  EXPECT_EQ(record.rtdCode, 0x4000);
  EXPECT_TRUE(record.faultFlag);
  // Set, never cleared by a read: the fault is gone, the flag stays.
  bench.models[0].setRtdFault(RtdFault::NONE);
  cycle();
  EXPECT_TRUE(bench.record(0).faultFlag);
  // Only OFF clears it, with the configuration and the first read.
  ASSERT_EQ(bench.request(0, {5}), RESULT_OK);
  record = bench.record(0);
  EXPECT_FALSE(record.faultFlag);
  EXPECT_FALSE(record.isConfigured);
  EXPECT_FALSE(record.isActive);
  EXPECT_EQ(cycle(), RESULT_OK);
  bench.transfers();
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_TRUE(bench.transfers().empty());
}

// A chip whose data line idles (all ones, code 0x7FFF) gives no temperature: the reading stops
// being active, the code is kept, the RTDs after it are still read, and the next good read is
// active again.
TEST_F(RtdReader, AnIdleDataLineIsNoReadingAndTheOthersAreStillRead) {
  bench.registerAll();
  bench.models[3].setCode(codeOf(23.0));
  bench.models[4].setCode(codeOf(24.0));
  ASSERT_EQ(bench.request(4, {2}), RESULT_OK);
  warmUp(3, {2});
  cycle();
  cycle();
  ASSERT_TRUE(bench.record(3).isActive);
  bench.models[3].setRtdFault(RtdFault::SILENT);
  bench.models[4].setCode(codeOf(25.0));
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_FALSE(bench.record(3).isActive);
  EXPECT_EQ(bench.record(3).rtdCode, codeOf(23.0));
  EXPECT_EQ(bench.record(4).rtdCode, codeOf(25.0));
  EXPECT_TRUE(bench.record(4).isActive);
  bench.models[3].setRtdFault(RtdFault::NONE);
  cycle();
  EXPECT_TRUE(bench.record(3).isActive);
  EXPECT_EQ(bench.record(3).rtdCode, codeOf(23.0));
}

// A chip select that cannot be pulled: nothing is configured this cycle, the RTDs behind it
// wait, and the next cycle configures them all.
TEST_F(RtdReader, FailedManualLockLeavesTheRtdsUnconfigured) {
  bench.registerAll();
  ASSERT_EQ(bench.request(5, {2}), RESULT_OK);
  warmUp(3, {2});
  ASSERT_TRUE(platform::SimulatedGpioChips::instance().failWrites(RtdBench::CS_CHIP, 3, true));
  CaptureStdout out;
  EXPECT_EQ(cycle(), RESULT_OK);
  out.stop();
  EXPECT_TRUE(bench.transfers().empty());
  EXPECT_FALSE(bench.cookies[3]->configDone);
  EXPECT_FALSE(bench.cookies[5]->configDone);
  std::vector<std::string> lines = logMessages(out.text());
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "Max31865RtdReader::periodicInitHandling: Manual CS lock failed"),
            1)
      << out.text();
  ASSERT_TRUE(platform::SimulatedGpioChips::instance().failWrites(RtdBench::CS_CHIP, 3, false));
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_TRUE(bench.record(3).isActive);
  EXPECT_TRUE(bench.record(5).isActive);
}

// A read that fails stops the pass: the RTDs after it keep their last code for this cycle.
TEST_F(RtdReader, FailedReadStopsThePassAndLaterRtdsKeepTheirCode) {
  bench.registerAll();
  for (size_t k : {0u, 1u, 2u}) ASSERT_EQ(bench.request(k, {2}), RESULT_OK);
  ManualUptime::advanceMs(100);
  ASSERT_EQ(cycle(), RESULT_OK);
  bench.models[0].setTemperatureC(50.0);
  bench.models[2].setTemperatureC(60.0);
  bench.models[1].setRtdFault(RtdFault::FAILING_BUS);
  CaptureStdout out;
  EXPECT_EQ(cycle(), RESULT_FAILED);
  out.stop();
  EXPECT_EQ(bench.record(0).rtdCode, codeOf(50.0));
  EXPECT_EQ(bench.record(1).spiErrors, 1u);
  EXPECT_EQ(bench.record(2).rtdCode, codeOf(22.0));
  EXPECT_EQ(bench.record(2).spiErrors, 0u);
  std::vector<std::string> lines = logMessages(out.text());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Max31865RtdReader::handleSpiError: readRtdVal | Failed with result 1"),
            lines.end())
      << out.text();
  bench.models[1].setRtdFault(RtdFault::NONE);
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_EQ(bench.record(2).rtdCode, codeOf(60.0));
}

// Configuration errors are counted and the RTD counts as configured: three errors in the
// first cycle of an RTD whose bus fails (configuration write, fault clear, read).
TEST_F(RtdReader, CountsEverySpiErrorAndStillSerialisesTenBytes) {
  bench.registerAll();
  bench.models[6].setRtdFault(RtdFault::FAILING_BUS);
  warmUp(6, {2});
  CaptureStdout out;
  EXPECT_EQ(cycle(), RESULT_FAILED);
  out.stop();
  RtdBench::Record record = bench.record(6);
  EXPECT_EQ(record.spiErrors, 3u);
  EXPECT_EQ(record.size, 10u);
  EXPECT_TRUE(record.isConfigured);
  EXPECT_FALSE(record.isActive);
  std::vector<std::string> lines = logMessages(out.text());
  for (const char* context : {"writeCfgReg", "clearFaultStatus"}) {
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [context](const std::string& line) {
                              return line.rfind(std::string("Max31865RtdReader::handleSpiError: ") +
                                                    context + " | Failed with result ",
                                                0) == 0;
                            }),
              1)
        << context << "\n"
        << out.text();
  }
}

// A read that keeps failing prints its line once, then its count once the burst is over; the
// error count takes every one.
TEST_F(RtdReader, RepeatedReadFailurePrintsOnceThenItsCount) {
  bench.registerAll();
  warmUp(4, {2});
  ASSERT_EQ(cycle(), RESULT_OK);
  bench.models[4].setRtdFault(RtdFault::FAILING_BUS);
  CaptureStdout out;
  for (int i = 0; i < 3; i++) EXPECT_EQ(cycle(), RESULT_FAILED);
  bench.models[4].setRtdFault(RtdFault::NONE);
  // The burst is over once the line has been quiet for its time (of the monotonic clock).
  std::this_thread::sleep_for(std::chrono::milliseconds(RepeatedLine::DEFAULT_QUIET_MS + 100));
  EXPECT_EQ(cycle(), RESULT_OK);
  out.stop();
  EXPECT_EQ(bench.record(4).spiErrors, 3u);
  std::vector<std::string> read;
  for (const std::string& line : logMessages(out.text())) {
    if (line.rfind("Max31865RtdReader::handleSpiError: readRtdVal", 0) == 0) read.push_back(line);
  }
  EXPECT_EQ(read, (std::vector<std::string>{
                      "Max31865RtdReader::handleSpiError: readRtdVal | Failed with result 1",
                      "Max31865RtdReader::handleSpiError: readRtdVal | Failed with result 1 "
                      "(2 more)"}))
      << out.text();
}

TEST_F(RtdReader, RefusesForeignCookiesAndIndicesBeyondFifteen) {
  EXPECT_THROW(
      {
        try {
          bench.reader.initializeInterface(nullptr);
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "Invalid MAX31865 Reader Cookie");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_THROW(bench.reader.initializeInterface(bench.spiCookies[0].get()), std::invalid_argument);
  SpiCookie spiCookie(16, RtdBench::csId(15), 5, spi::MODE_3, 2000000);
  Max31865ReaderCookie beyond(0x44FF01FF, 16, "beyond", &spiCookie);
  try {
    bench.reader.initializeInterface(&beyond);
    ADD_FAILURE() << "index 16 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid RTD index");
  }
  // Index 15 is the last place of the table, and is read from there.
  bench.registerRtd(15);
  warmUp(15, {2});
  EXPECT_EQ(cycle(), RESULT_OK);
  EXPECT_EQ(bench.record(15).rtdCode, codeOf(35.0));
  uint8_t* buffer = nullptr;
  size_t size = 0;
  EXPECT_EQ(bench.reader.readReceivedMessage(&spiCookie, &buffer, &size), RESULT_FAILED);
  EXPECT_EQ(bench.reader.readReceivedMessage(bench.cookies[15].get(), nullptr, &size),
            RESULT_FAILED);
  uint8_t byte = 0;
  EXPECT_EQ(bench.reader.sendMessage(&spiCookie, &byte, 1), RESULT_FAILED);
}

}  // namespace
