/*
 * Checks which preferred card the manager takes from the scratch buffer while it is being built.
 * Each row prepares the stored value and the tool's faults, builds the singleton, then compares
 * the preference, the log and the tool calls. Only the first singleton() call reads the store,
 * which is why the rows cannot share a process.
 */
#include <gtest/gtest.h>

#include "mission/obc/SdCardManager.h"
#include "tests/mission/obc/ObcTestRoot.h"

namespace {

// The manager reads the preferred card once, when it is built: one case per process.
struct PreferredCase {
  const char* name;
  const char* faults;   // of xsc_scratch at construction
  const char* stored;   // PREFSD value in the store, or nullptr
  sd::SdStatus preferred;
  const char* line;     // a line printed by the construction
  bool writesZero;
};

void PrintTo(const PreferredCase& c, std::ostream* os) { *os << c.name; }

class SdCardPreferred : public ::testing::TestWithParam<PreferredCase> {};

TEST_P(SdCardPreferred, ReadAtConstruction) {
  const PreferredCase& c = GetParam();
  ObcTestRoot root;
  // Stored before the faults are set, as the write uses the same tool and would run into them.
  if (c.stored != nullptr) {
    ASSERT_EQ(testsupport::BoardRunRoot::run(std::string("xsc_scratch write PREFSD ") + c.stored)
                  .status,
              0);
  }
  root.board.setFaults("xsc_scratch", c.faults);
  // Drops the preparing write, so the calls compared below are those of the construction alone.
  root.board.clearCalls();
  SdCardManager* manager = SdCardManager::singleton();
  root.board.setFaults("xsc_scratch", "");
  EXPECT_EQ(manager->getPreferredSdCard(), c.preferred);
  std::vector<std::string> lines = root.log();
  if (c.line[0] != '\0') {
    EXPECT_EQ(root.count(c.line), 1U);
  } else {
    EXPECT_TRUE(lines.empty() || lines.back().empty()) << lines.back();
  }
  std::vector<std::string> calls{"xsc_scratch read PREFSD"};
  if (c.writesZero) calls.push_back("xsc_scratch write PREFSD 0");
  EXPECT_EQ(root.board.calls(), calls);
  EXPECT_EQ(SdCardManager::singleton(), manager);
}

// Card 0 is the fallback in every row that yields no usable number. It is written back only when
// the key counts as missing, which includes an answer without "=". After a failed read, such as
// 1099511627776, which exceeds an int, nothing is written. "PREFSD=x" reads as RESULT_OK without
// setting a value, so the starting card 0 stays.
INSTANTIATE_TEST_SUITE_P(
    Table, SdCardPreferred,
    ::testing::Values(
        PreferredCase{"Stored", "", "1", sd::SLOT_1, "", false},
        PreferredCase{"KeyMissing", "", nullptr, sd::SLOT_0,
                      "WARNING: SdCardManager::SdCardManager: Preferred SD card not set. "
                      "Setting to 0",
                      true},
        PreferredCase{"ReadError", "exit=5\n", "1", sd::SLOT_0,
                      "ERROR: SdCardManager::SdCardManager: Reading preferred SD card from "
                      "scratchbuffer failed",
                      false},
        PreferredCase{"Garbage", "garbage=1\n", "1", sd::SLOT_0,
                      "WARNING: SdCardManager::SdCardManager: Preferred SD card not set. "
                      "Setting to 0",
                      true},
        PreferredCase{"NotANumber", "output=PREFSD=x\n", nullptr, sd::SLOT_0,
                      "WARNING: scratch::readNumber: stoi call failed with stoi", false},
        PreferredCase{"TooLarge", "output=PREFSD=1099511627776\n", nullptr, sd::SLOT_0,
                      "ERROR: SdCardManager::SdCardManager: Reading preferred SD card from "
                      "scratchbuffer failed",
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
