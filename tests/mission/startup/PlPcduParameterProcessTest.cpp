#include <gtest/gtest.h>

#include <bit>
#include <nlohmann/json.hpp>

#include "tests/support/GroundSession.h"

using namespace testsupport;

namespace {

constexpr uint32_t PLPCDU_HANDLER = 0x44300000;
constexpr uint32_t DRO_CURR_UPPER_BOUND = 4;
constexpr uint32_t PARAMETER_ID = DRO_CURR_UPPER_BOUND << 16;
// PTC and PFC of a double.
constexpr uint8_t DOUBLE_PTC = 5;
constexpr uint8_t DOUBLE_PFC = 2;

void putBeDouble(Bytes& out, double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  putBe32(out, static_cast<uint32_t>(bits >> 32));
  putBe32(out, static_cast<uint32_t>(bits));
}

std::string cardFile(const GroundSession& ground) {
  return ground.dir.path() + "/mnt/sd0/conf/plpcdu.json";
}

}  // namespace

// The parameter file is bound at the first reading on the run directory's card; a load from
// the ground reaches it and is answered with a dump of the new value, a dump is refused.
TEST(PlPcduParameterProcess, LoadFromTheGroundReachesTheCardFile) {
  GroundSession ground;
  ASSERT_TRUE(ground.start()) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 1, 0, 40)) << ground.ruza.output();
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 2, 0x01, 41)) << ground.ruza.output();
  ASSERT_TRUE(ground.ruza.waitForOutput("Creating PL PCDU JSON file at " + cardFile(ground)))
      << ground.ruza.output();
  // The line comes just before the write: wait for the whole document.
  ASSERT_TRUE(ground.until([&] { return nlohmann::json::accept(readText(cardFile(ground))); }));
  EXPECT_EQ(nlohmann::json::parse(readText(cardFile(ground)))["droCurrUpperBound"], 55.0);

  Bytes loadData;
  putBe32(loadData, PLPCDU_HANDLER);
  putBe32(loadData, PARAMETER_ID);
  loadData.push_back(DOUBLE_PTC);
  loadData.push_back(DOUBLE_PFC);
  loadData.push_back(1);  // rows
  loadData.push_back(1);  // columns
  putBeDouble(loadData, 60.0);
  Bytes load = encodeTc(20, 128, loadData, 42);
  ASSERT_TRUE(ground.sendAndClose(load)) << ground.ruza.output();
  EXPECT_NE(ground.verification(load, 1), nullptr);
  EXPECT_NE(ground.verification(load, 7), nullptr) << ground.ruza.output();
  const TmView* dumped = ground.first(20, 130);
  ASSERT_NE(dumped, nullptr);
  Bytes expected;
  putBe32(expected, PLPCDU_HANDLER);
  putBe32(expected, PARAMETER_ID);
  expected.insert(expected.end(), {DOUBLE_PTC, DOUBLE_PFC, 1, 1});
  putBeDouble(expected, 60.0);
  EXPECT_EQ(dumped->sourceData, expected) << hexText(dumped->sourceData);
  nlohmann::json file = nlohmann::json::parse(readText(cardFile(ground)));
  EXPECT_EQ(file["droCurrUpperBound"], 60.0);
  EXPECT_EQ(file.size(), 22u);

  Bytes dumpData;
  putBe32(dumpData, PLPCDU_HANDLER);
  putBe32(dumpData, PARAMETER_ID);
  Bytes dump = encodeTc(20, 129, dumpData, 43);
  ASSERT_TRUE(ground.sendAndClose(dump)) << ground.ruza.output();
  const TmView* failure = ground.verification(dump, 8);
  ASSERT_NE(failure, nullptr);
  ASSERT_GE(failure->sourceData.size(), 6u);
  EXPECT_EQ(be16(failure->sourceData, 4), 0x2D07);
  ASSERT_TRUE(ground.commandMode(PLPCDU_HANDLER, 0, 0, 44)) << ground.ruza.output();
}
