#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "sim/acs/SusHostRun.h"
#include "sim/payload/RadSensorHostRun.h"
#include "sim/sensors/Max1227Model.h"
#include "tests/support/RuzaProcess.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Fault = sim::Max1227Model::ConverterFault;

// The converter as a bus would drive it: one transfer per call.
class Max1227ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t c = 0; c < sim::Max1227Model::CHANNELS; c++) {
      model.setChannelCount(c, static_cast<uint16_t>(0x100 * (c + 1) + c));
    }
    model.setTemperatureCount(0x0123);
  }
  Bytes exchange(const Bytes& tx) {
    Bytes rx(tx.size(), 0xEE);
    model.transfer(tx.data(), rx.data(), tx.size(), {});
    return rx;
  }
  // Temperature then channels 0 to `last`, two bytes each, high byte first.
  static Bytes results(size_t last, bool temperature = true) {
    Bytes out;
    if (temperature) out = {0x01, 0x23};
    for (size_t c = 0; c <= last; c++) {
      const uint16_t count = static_cast<uint16_t>(0x100 * (c + 1) + c);
      out.push_back(static_cast<uint8_t>(count >> 8));
      out.push_back(static_cast<uint8_t>(count & 0xFF));
    }
    return out;
  }

  sim::Max1227Model model;
};

TEST_F(Max1227ModelTest, InternalClockScanIsClockedOutByTheNextTransferWhateverTheHostSends) {
  EXPECT_EQ(exchange({0x68}), Bytes{0x00});
  EXPECT_EQ(model.setupWrites(), 1u);
  EXPECT_EQ(model.lastSetupByte(), 0x68);
  struct Case {
    uint8_t conversion;
    size_t last;
    uint8_t fill;
  } cases[] = {{0xA9, 5, 0x00}, {0xB9, 7, 0xFF}, {0xA9, 5, 0xFF}, {0xB9, 7, 0x00}};
  for (const Case& c : cases) {
    // The conversion's own transfer carries no result: the converter works after it.
    EXPECT_EQ(exchange({0x18, c.conversion}), Bytes(2, 0x00));
    const Bytes expected = results(c.last);
    EXPECT_EQ(exchange(Bytes(expected.size(), c.fill)), expected) << int(c.conversion);
    EXPECT_EQ(model.resultsWaiting(), 0u);
  }
  EXPECT_EQ(model.conversions(), 4u);
}

TEST_F(Max1227ModelTest, ScanWithoutTemperatureBitAndBytesAfterTheLastResultAreCommandsAgain) {
  exchange({0x68});
  exchange({0x18, 0x98});  // channels 0 to 3, no temperature
  Bytes expected = results(3, false);
  // Two bytes more than the results: the second starts an externally clocked conversion.
  Bytes tx(expected.size(), 0xFF);
  tx.push_back(0x00);
  tx.push_back(0x86);
  expected.push_back(0x00);
  expected.push_back(0x00);
  EXPECT_EQ(exchange(tx), expected);
  EXPECT_EQ(exchange({0x00, 0x00}), (Bytes{0x01, 0x00}));
}

TEST_F(Max1227ModelTest, ResetEmptiesTheFifoAndAFullResetForgetsTheSetup) {
  exchange({0x68});
  exchange({0x18, 0xA9});
  EXPECT_EQ(model.resultsWaiting(), 7u);
  // A read-out that stops early leaves the rest; the reset of the next request drops it.
  EXPECT_EQ(exchange({0x00, 0x00}), (Bytes{0x01, 0x23}));
  EXPECT_EQ(model.resultsWaiting(), 6u);
  // The remaining results are clocked out first, then 0x18 is a command again.
  Bytes tx(12, 0x00);
  tx.push_back(0x18);
  EXPECT_EQ(exchange(tx).size(), 13u);
  EXPECT_EQ(model.resultsWaiting(), 0u);
  // A reset during a read-out ends it: a request after a read-out that never came.
  exchange({0x18, 0xA9});
  EXPECT_EQ(exchange({0x18, 0xA9}), (Bytes{0x01, 0x00}));
  EXPECT_EQ(exchange(Bytes(14, 0x00)), results(5));
  exchange({0x18, 0xA9});
  exchange({0x18});
  EXPECT_EQ(exchange(Bytes(14, 0x00)), Bytes(14, 0x00));
  // 0x10 resets everything: without a new setup no scan runs.
  exchange({0x10});
  exchange({0x18, 0xA9});
  EXPECT_EQ(exchange(Bytes(14, 0x00)), Bytes(14, 0x00));
  EXPECT_EQ(model.conversions(), 4u);
}

TEST_F(Max1227ModelTest, ScanNeedsTheInternalClockAndTheExternalModeStaysAsItWas) {
  // Without a setup, and with the externally clocked setup of the payload PCDU, 0xA9 does nothing.
  for (const Bytes& setup : {Bytes{}, Bytes{0x78}}) {
    if (!setup.empty()) exchange(setup);
    exchange({0x18, 0xA9});
    EXPECT_EQ(exchange(Bytes(14, 0x00)), Bytes(14, 0x00));
  }
  // Externally clocked reads work in every clock mode.
  EXPECT_EQ(exchange({0x86, 0x00, 0x8E, 0x00, 0x00}), (Bytes{0x00, 0x01, 0x00, 0x02, 0x01}));
  exchange({0x68});
  Bytes temperature(25, 0x00);
  temperature[0] = 0x87;
  const Bytes reply = exchange(temperature);
  EXPECT_EQ(reply[23], 0x01);
  EXPECT_EQ(reply[24], 0x23);
}

TEST_F(Max1227ModelTest, UnpoweredItIdlesHighAndForgetsSetupAndResults) {
  bool on = true;
  model.setPowerSource([&] { return on; });
  exchange({0x68});
  exchange({0x18, 0xA9});
  on = false;
  EXPECT_EQ(exchange(Bytes(14, 0x00)), Bytes(14, 0xFF));
  on = true;
  exchange({0x18, 0xA9});
  EXPECT_EQ(exchange(Bytes(14, 0x00)), Bytes(14, 0x00));
  exchange({0x68});
  exchange({0x18, 0xA9});
  EXPECT_EQ(exchange(Bytes(14, 0x00)), results(5));
}

struct FaultCase {
  const char* name;
  Fault fault;
};

class Max1227Faults : public Max1227ModelTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Max1227Faults, SpoilTheReadingAsNamed) {
  Fault parsed = Fault::NONE;
  ASSERT_TRUE(sim::Max1227Model::parseFault(GetParam().name, parsed));
  EXPECT_EQ(parsed, GetParam().fault);
  model.setFaultSource([&] { return parsed; });
  exchange({0x68});
  exchange({0x18, 0xA9});
  const Bytes reply = exchange(Bytes(14, 0x00));
  switch (GetParam().fault) {
    case Fault::NONE:
      EXPECT_EQ(reply, results(5));
      break;
    case Fault::SILENT:
      EXPECT_EQ(reply, Bytes(14, 0xFF));
      break;
    case Fault::EARLY:
      EXPECT_EQ(reply, Bytes(14, 0x00));
      EXPECT_EQ(model.conversions(), 1u);
      break;
    case Fault::SETUP_IGNORED:
      EXPECT_EQ(reply, Bytes(14, 0x00));
      EXPECT_EQ(model.setupWrites(), 0u);
      break;
    case Fault::GARBAGE:
      EXPECT_NE(reply, results(5));
      EXPECT_NE(reply, Bytes(14, 0x00));
      break;
  }
  // The fault gone, the converter works again after a new setup.
  parsed = Fault::NONE;
  exchange({0x68});
  exchange({0x18, 0xA9});
  EXPECT_EQ(exchange(Bytes(14, 0x00)), results(5));
}

INSTANTIATE_TEST_SUITE_P(Table, Max1227Faults,
                         ::testing::Values(FaultCase{"none", Fault::NONE},
                                           FaultCase{"silent", Fault::SILENT},
                                           FaultCase{"early", Fault::EARLY},
                                           FaultCase{"setupignored", Fault::SETUP_IGNORED},
                                           FaultCase{"garbage", Fault::GARBAGE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Max1227ModelFaultNames, UnknownTextIsRefused) {
  Fault fault = Fault::GARBAGE;
  EXPECT_FALSE(sim::Max1227Model::parseFault("noisy", fault));
  EXPECT_FALSE(sim::Max1227Model::parseFault("", fault));
  EXPECT_EQ(fault, Fault::GARBAGE);
}

}  // namespace

// The host run's converters: the file's line for a converter replaces the setting's, the others
// keep theirs; a text that names no fault is none.
TEST(Max1227HostRunFaults, FaultFileTakesThePlaceOfTheSetting) {
  testsupport::RunDirectory dir;
  const std::string file = dir.path() + "/faults";
  const std::string setting = "sus3=silent,sus0=garbage";
  EXPECT_EQ(sim::acs::sunSensorFault(3, setting, file), Fault::SILENT);
  EXPECT_EQ(sim::payload::radSensorFault("early", file), Fault::EARLY);
  {
    std::ofstream out(file);
    out << "sus3=setupignored\nsus5=loud\nrad=none\n";
  }
  EXPECT_EQ(sim::acs::sunSensorFault(3, setting, file), Fault::SETUP_IGNORED);
  EXPECT_EQ(sim::acs::sunSensorFault(0, setting, file), Fault::GARBAGE);
  EXPECT_EQ(sim::acs::sunSensorFault(5, setting, file), Fault::NONE);
  EXPECT_EQ(sim::acs::sunSensorFault(11, setting, file), Fault::NONE);
  EXPECT_EQ(sim::payload::radSensorFault("early", file), Fault::NONE);
}
