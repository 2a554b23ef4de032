#include "mission/obc/Xadc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "tests/mission/obc/ObcTestRoot.h"

namespace {

const std::string DIR = "/sys/bus/iio/devices/iio:device1";
const std::string RAW = DIR + "/in_temp0_raw";

class XadcTest : public ::testing::Test {
 protected:
  std::string path(const std::string& boardPath) { return root.path(boardPath); }
  // Replaces the file by a new one, as an atomic writer does: the kept descriptor still reads
  // the old one unless the change is seen.
  void replace(const std::string& boardPath, const std::string& text) {
    root.board.write(boardPath + ".tmp", text);
    ASSERT_EQ(std::rename(path(boardPath + ".tmp").c_str(), path(boardPath).c_str()), 0);
  }
  size_t openFailures() {
    return root.count("WARNING: Xadc::readValFromFile: Failed to open file " + path(RAW));
  }

  ObcTestRoot root;
};

// The kept descriptor and the kept conversion never hide a change: rewritten in place (same
// length), replaced, removed, written back, its folder removed or moved away and made again.
TEST_F(XadcTest, EveryChangeOfAKeptFileIsSeenAtTheNextRead) {
  root.board.write(RAW, "100\n");
  Xadc xadc;
  struct Step {
    const char* what;
    std::function<void()> change;
    ReturnCode result;
    int value;
  };
  const Step steps[] = {
      {"first read", [] {}, RESULT_OK, 100},
      {"rewritten in place", [&] { root.board.write(RAW, "200\n"); }, RESULT_OK, 200},
      {"unchanged", [] {}, RESULT_OK, 200},
      {"replaced", [&] { replace(RAW, "300\n"); }, RESULT_OK, 300},
      {"removed", [&] { std::filesystem::remove(path(RAW)); }, RESULT_FAILED, 300},
      {"written back", [&] { root.board.write(RAW, "400\n"); }, RESULT_OK, 400},
      {"folder made again",
       [&] {
         std::filesystem::remove_all(path(DIR));
         root.board.write(RAW, "500\n");
       },
       RESULT_OK, 500},
      {"folder moved away",
       [&] {
         std::filesystem::rename(path(DIR), path(DIR + ".old"));
         root.board.write(RAW, "600\n");
       },
       RESULT_OK, 600},
      {"unchanged in the new folder", [] {}, RESULT_OK, 600},
      {"replaced in the new folder", [&] { replace(RAW, "700\n"); }, RESULT_OK, 700},
      {"removed from the new folder", [&] { std::filesystem::remove(path(RAW)); },
       RESULT_FAILED, 700},
  };
  int value = 0;
  for (const Step& step : steps) {
    step.change();
    EXPECT_EQ(xadc.readValFromFile(xadc::TEMP_RAW, value), step.result) << step.what;
    EXPECT_EQ(value, step.value) << step.what;
  }
  // The two removals fall in one burst (its quiet time is a minute): one line.
  EXPECT_EQ(openFailures(), 1U);
}

// A text read again keeps its conversion only for the same kind of number; a text that is no
// number stays a failure and leaves the value alone.
TEST_F(XadcTest, AnUnchangedTextGivesWhatItsConversionGave) {
  root.board.write(RAW, "123.5\n");
  Xadc xadc;
  int whole = 0;
  float real = 0;
  EXPECT_EQ(xadc.readValFromFile(xadc::TEMP_RAW, whole), RESULT_OK);
  EXPECT_EQ(whole, 123);
  EXPECT_EQ(xadc.readValFromFile(xadc::TEMP_RAW, real), RESULT_OK);
  EXPECT_FLOAT_EQ(real, 123.5f);
  EXPECT_EQ(xadc.readValFromFile(xadc::TEMP_RAW, whole), RESULT_OK);
  EXPECT_EQ(whole, 123);

  root.board.write(RAW, "abc\n");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(xadc.readValFromFile(xadc::TEMP_RAW, whole), RESULT_FAILED);
    EXPECT_EQ(whole, 123);
  }
  root.board.write(RAW, "7\n");
  EXPECT_EQ(xadc.readValFromFile(xadc::TEMP_RAW, whole), RESULT_OK);
  EXPECT_EQ(whole, 7);
}

}  // namespace
