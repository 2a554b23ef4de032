/*
 * Runs oserror::translate over a small table and compares the returned code, the printed line and
 * errno for each case, then looks up a known and an unknown error name.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "framework/core/serviceinterface/OsError.h"
#include "tests/support/CaptureStdout.h"

using testsupport::CaptureStdout;

namespace {

constexpr ReturnCode FULL = makeReturnCode(ifid::MESSAGE_QUEUE_IF, 0x22);
// The third field says whether a line is printed. The optional fourth replaces the printed name
// only: EBUSY is shown as ETIMEDOUT but keeps its own system text.
constexpr oserror::Row ROWS[] = {
    {EAGAIN, FULL, false},
    {EINTR, RESULT_FAILED, true},
    {EBUSY, RESULT_FAILED, true, "ETIMEDOUT"},
};

}  // namespace

TEST(OsError, RowsGiveTheCodeAndPrintTheFailureLineWithTheErrorsName) {
  // ENOSPC has no row in the table, which gives RESULT_FAILED and no output.
  const struct {
    int error;
    ReturnCode code;
    const char* line;
  } cases[] = {
      {EAGAIN, FULL, ""},
      {EINTR, RESULT_FAILED, "Prim::call: EINTR error: Interrupted system call\n"},
      {EBUSY, RESULT_FAILED, "Prim::call: ETIMEDOUT error: Device or resource busy\n"},
      {ENOSPC, RESULT_FAILED, ""},
  };
  for (const auto& c : cases) {
    CaptureStdout capture;
    EXPECT_EQ(oserror::translate(ROWS, c.error, "Prim", "call"), c.code) << c.error;
    capture.stop();
    std::string text = capture.text();
    // The level prefix of the stream stays whatever the log format says.
    if (c.line[0] == '\0') {
      EXPECT_EQ(text, "") << c.error;
    } else {
      EXPECT_NE(text.find(c.line), std::string::npos) << text;
      // The line leaves errno as the failed call set it.
      EXPECT_EQ(errno, c.error);
    }
  }
  EXPECT_STREQ(oserror::errnoName(EADDRINUSE), "EADDRINUSE");
  EXPECT_EQ(oserror::errnoName(12345), nullptr);
}
