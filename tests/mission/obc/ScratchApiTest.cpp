/*
 * Drives the number functions of the scratch namespace, and the allocation failure counter built
 * on them, through a run root whose xsc_scratch tool can be told what to answer. Each test sets up
 * the tool, makes the call, then looks at the result code, the caller's variable, the last log
 * line and the recorded tool calls. Reads pass through numbered temporary files, so a ReadCounter
 * goes into every readNumber call, and several tests check that no such file survives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "hal/linux/BoardShell.h"

#include "mission/obc/scratchApi.h"
#include "tests/mission/obc/ObcTestRoot.h"

namespace {

class ScratchApi : public ::testing::Test {
 protected:
  // No temporary read file may be left in the run root's /tmp.
  bool noReadFileLeft() {
    // The prefix test matches names that begin with "sro", whatever number follows, so the check
    // does not depend on how far the counter has run.
    for (const auto& entry : std::filesystem::directory_iterator(root.path("/tmp"))) {
      if (entry.path().filename().string().rfind("sro", 0) == 0) return false;
    }
    return true;
  }

  ObcTestRoot root;
  // Starts at 0 for each test, because the framework builds a new fixture every time. The first
  // read of a test therefore uses "/tmp/sro0".
  scratch::ReadCounter counter{0};
};

TEST_F(ScratchApi, ToolAnswersAsTable) {
  struct Case {
    const char* output;  // the tool's answer line; nullptr: key not stored
    ReturnCode result;
    int value;           // starting from 99
    const char* warning;
  };
  // A leading number is enough (" -12abc" gives -12), and the text before "=" is not compared with
  // the key. Text without a number returns RESULT_OK but leaves the caller's 99 in place. The
  // range is that of a 32-bit int: 2147483648 is one too large and fails, while -2147483648 just
  // fits.
  const Case cases[] = {
      {nullptr, scratch::SCRATCH_KEY_MISSING, 99,
       "WARNING: scratch::readToFile: Key ALLOCERR does not exist"},
      {"ALLOCERR=7", RESULT_OK, 7, nullptr},
      {"=7", RESULT_OK, 7, nullptr},
      {"ALLOCERR= -12abc", RESULT_OK, -12, nullptr},
      {"ALLOCERR=x", RESULT_OK, 99, "WARNING: scratch::readNumber: stoi call failed with stoi"},
      {"ALLOCERR 7", scratch::SCRATCH_KEY_MISSING, 99,
       "WARNING: scratch::readNumber: Output file format invalid, no \"=\" found"},
      {"ALLOCERR=1099511627776", RESULT_FAILED, 99,
       "WARNING: scratch::readNumber: stoi call failed with stoi"},
      {"ALLOCERR=2147483648", RESULT_FAILED, 99, nullptr},
      {"ALLOCERR=-2147483648", RESULT_OK, INT32_MIN, nullptr},
      {"ALLOCERR=99999999999999999999999999999999", RESULT_FAILED, 99, nullptr},
  };
  for (const Case& c : cases) {
    // Exit status 1 with no output is how the tool says that a key is not stored; readNumber turns
    // it into SCRATCH_KEY_MISSING.
    root.board.setFaults("xsc_scratch", c.output != nullptr ? std::string("output=") +
                                                                  c.output + "\n"
                                                            : "exit=1\n");
    // The log grows over all rows, and some neighbouring rows expect the same text. Without this
    // size, a warning left by an earlier row could pass for a new one.
    size_t before = root.log().size();
    int value = 99;
    EXPECT_EQ(scratch::readNumber("ALLOCERR", value, counter), c.result) << c.output;
    EXPECT_EQ(value, c.value) << c.output;
    EXPECT_TRUE(noReadFileLeft()) << c.output;
    // A null warning means that the log is not checked for this row, not that it must stay silent:
    // two of these rows fail.
    if (c.warning != nullptr) {
      std::vector<std::string> lines = root.log();
      ASSERT_GT(lines.size(), before) << c.output;
      EXPECT_EQ(lines.back(), c.warning) << c.output;
    }
  }
}

TEST_F(ScratchApi, EmptyAnswerAndFailingToolAreFailures) {
  root.board.setFaults("xsc_scratch", "exit=0\n");  // ends at once, prints nothing
  int value = 5;
  EXPECT_EQ(scratch::readNumber("PREFSD", value, counter), RESULT_FAILED);
  // Any status would do here except 1, which stands for a missing key and would give another
  // result code.
  root.board.setFaults("xsc_scratch", "exit=3\n");
  EXPECT_EQ(scratch::readNumber("PREFSD", value, counter), RESULT_FAILED);
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(noReadFileLeft());
  EXPECT_EQ(root.log().back(), "WARNING: scratch::readToFile: Command failed with exit status 3");
  EXPECT_EQ(scratch::writeNumber("PREFSD", 1), RESULT_FAILED);
  EXPECT_EQ(root.log().back(), "WARNING: scratch::writeNumber: Command failed with exit status 3");
}

TEST_F(ScratchApi, WrittenNumbersAreReadBack) {
  ASSERT_EQ(scratch::writeNumber("PREFSD", 1), RESULT_OK);
  ASSERT_EQ(scratch::writeNumber("ALLOCERR", -4), RESULT_OK);
  int value = 0;
  EXPECT_EQ(scratch::readNumber("PREFSD", value, counter), RESULT_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(scratch::readNumber("ALLOCERR", value, counter), RESULT_OK);
  EXPECT_EQ(value, -4);
  // Pins the order and the exact arguments: each call runs the tool once, and a negative number is
  // passed as a plain argument.
  EXPECT_EQ(root.board.calls(),
            (std::vector<std::string>{"xsc_scratch write PREFSD 1",
                                      "xsc_scratch write ALLOCERR -4", "xsc_scratch read PREFSD",
                                      "xsc_scratch read ALLOCERR"}));
}

TEST_F(ScratchApi, The257thReadUsesTheFirstReadsFileAgain) {
  ASSERT_EQ(scratch::writeNumber("PREFSD", 1), RESULT_OK);
  // A folder in the way of "/tmp/sro0" makes exactly the reads that use that file fail.
  std::filesystem::create_directory(root.path("/tmp/sro0"));
  int value = 0;
  std::vector<int> failed;
  // File numbers repeat after 256 reads: read 1 uses number 0, read 256 uses 255 and read 257 uses
  // 0 again. Read 2 succeeding shows that a failed read also moves the counter on, and read 258
  // that only the blocked number is affected.
  for (int read = 1; read <= 258; read++) {
    if (scratch::readNumber("PREFSD", value, counter) != RESULT_OK) failed.push_back(read);
  }
  EXPECT_EQ(failed, (std::vector<int>{1, 257}));
}

TEST_F(ScratchApi, AllocFailureCountRisesByOne) {
  // A key that is not stored is not created: the result is handed on, and the single recorded call
  // is the read.
  EXPECT_EQ(incrementAllocFailureCount(), scratch::SCRATCH_KEY_MISSING);
  EXPECT_EQ(root.board.calls(), (std::vector<std::string>{"xsc_scratch read ALLOCERR"}));
  ASSERT_EQ(scratch::writeNumber("ALLOCERR", 4), RESULT_OK);
  EXPECT_EQ(incrementAllocFailureCount(), RESULT_OK);
  int value = 0;
  EXPECT_EQ(scratch::readNumber("ALLOCERR", value, counter), RESULT_OK);
  EXPECT_EQ(value, 5);
  // The count is a plain signed number, so -1 rises to 0 and is written like any other value.
  ASSERT_EQ(scratch::writeNumber("ALLOCERR", -1), RESULT_OK);
  EXPECT_EQ(incrementAllocFailureCount(), RESULT_OK);
  EXPECT_EQ(root.board.calls().back(), "xsc_scratch write ALLOCERR 0");
}

TEST_F(ScratchApi, NothingRunsWithoutTheBoardTools) {
  BoardShell::setToolCheck([] { return false; });
  int value = 3;
  EXPECT_EQ(scratch::readNumber("PREFSD", value, counter), RESULT_FAILED);
  EXPECT_EQ(scratch::writeNumber("PREFSD", 1), RESULT_FAILED);
  EXPECT_EQ(incrementAllocFailureCount(), RESULT_FAILED);
  EXPECT_TRUE(root.board.calls().empty());
  // The last line comes from the read inside incrementAllocFailureCount, which gives up there and
  // does not go on to write.
  EXPECT_EQ(root.log().back(), "ERROR: scratch::readToFile: Board tools unavailable, command not run");
  // The check is set on the class and would outlast this test, so it must be put back. The checks
  // above are EXPECTs, which do not leave the test early.
  BoardShell::setToolCheck(nullptr);
}

}  // namespace
