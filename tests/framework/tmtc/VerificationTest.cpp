/*
 * Checks the packed layout of verification messages and the way a reporter hands them to a
 * receiver. The reporter tests follow a report from a filled parameter struct, through the
 * reporter, into the sink's queue, where drain() takes it out for checking. The receiver is either
 * found during initialisation or given to the constructor; with neither, initialisation still
 * succeeds and the sends fail. So the sink has to exist before the reporter is initialised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/tmtc/verification/PusVerificationMessage.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/TmTcTestEnvironment.h"

using namespace testsupport;

TEST(PusVerificationMessage, LayoutIsPackedInHostOrder) {
  PusVerificationMessage message(ACCEPTANCE_FAILURE, 0xF, 0x1865, 0xC001, 0x1B07, 3, 0x01020304,
                                 0xA0B0C0D0);
  // The 21 bytes are a 4-byte header, the report id at 4, one byte at 5, two 16-bit telecommand
  // words at 6 and 8, the step at 10, the error code at 11 and two 32-bit parameters at 13 and 17.
  EXPECT_EQ(message.getMessageLength(), 21u);
  const uint8_t* raw = message.getRawBuffer();
  EXPECT_EQ(raw[4], 2);
  EXPECT_EQ(raw[5], 0xF);
  uint16_t code = 0;
  // Offset 11 is odd, so the value is copied out instead of read through a cast pointer.
  std::memcpy(&code, raw + 11, 2);
  EXPECT_EQ(code, 0x1B07);
  EXPECT_EQ(raw[10], 3);
  uint32_t p1 = 0;
  std::memcpy(&p1, raw + 13, 4);
  EXPECT_EQ(p1, 0x01020304u);
  EXPECT_EQ(message.getTcPacketId(), 0x1865);
  EXPECT_EQ(message.getTcSequenceControl(), 0xC001);
  EXPECT_EQ(message.getErrorParameter2(), 0xA0B0C0D0u);
}

TEST(VerificationReporter, ReportsTravelToTheReceiverFoundAtInitialisation) {
  VerificationSink service1;
  VerificationReporter reporter(objects::VERIFICATION_REPORTER);
  initializeObjects();
  EXPECT_EQ(reporter.getReceiverQueue(), service1.getVerificationQueue());

  VerifFailureParams failure;
  failure.reportId = ACCEPTANCE_FAILURE;
  failure.tcPacketId = 0x1865;
  failure.tcSeqCtrl = 0xC007;
  failure.errorCode = 0x1B07;
  ASSERT_EQ(reporter.sendFailureReport(failure), RESULT_OK);
  VerifSuccessParams success;
  success.reportId = START_SUCCESS;
  success.tcPacketId = 0x1865;
  success.tcSeqCtrl = 0xC008;
  success.step = 2;
  ASSERT_EQ(reporter.sendSuccessReport(success), RESULT_OK);

  auto reports = service1.drain();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].getReportId(), 2);
  EXPECT_EQ(reports[0].getErrorCode(), 0x1B07);
  // No error parameter was filled in above, so the report has to carry the default of 0.
  EXPECT_EQ(reports[0].getErrorParameter1(), 0u);
  EXPECT_EQ(reports[0].getSenderId(), NO_QUEUE);
  EXPECT_EQ(reports[1].getReportId(), 3);
  EXPECT_EQ(reports[1].getErrorCode(), 0);
  EXPECT_EQ(reports[1].getStep(), 2);
  EXPECT_EQ(reports[1].getTcSequenceControl(), 0xC008);
}

TEST(VerificationReporter, WithoutReceiverInitialisationSucceedsAndSendsFail) {
  CaptureStdout capture;
  VerificationReporter reporter(objects::VERIFICATION_REPORTER);
  EXPECT_EQ(reporter.initialize(), RESULT_OK);
  // The code is kept because the expected log line below prints it in hex.
  ReturnCode result = reporter.sendSuccessReport(VerifSuccessParams{});
  EXPECT_NE(result, RESULT_OK);
  EXPECT_NE(reporter.sendFailureReport(VerifFailureParams{}), RESULT_OK);
  capture.stop();
  auto lines = logMessagesWithLevel(capture.text());
  // The long line leaves the log stream in pieces; its words are what matters.
  std::string text = capture.text();
  EXPECT_NE(text.find("Could not find a suitable verification message receiver. Please ensure "
                      "that it is set via the constructor or creating a globa"),
            std::string::npos);
  EXPECT_NE(text.find("l one with the ID VerificationReporter::DEFAULT_RECEIVER"),
            std::string::npos);
  char expected[96];
  std::snprintf(expected, sizeof(expected),
                "ERROR: VerificationReporter::sendSuccessReport: Error writing to queue. Code: %x",
                result);
  // Exactly one line: the failure report's own send error must not be logged under this name.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 1) << ::testing::PrintToString(lines);
}

TEST(VerificationReporter, ReceiverGivenAtConstructionIsUsed) {
  VerificationSink sink(0x53000101);
  VerificationReporter reporter(objects::VERIFICATION_REPORTER, &sink);
  EXPECT_EQ(reporter.initialize(), RESULT_OK);
  EXPECT_EQ(reporter.sendSuccessReport(VerifSuccessParams{}), RESULT_OK);
  EXPECT_EQ(sink.drain().size(), 1u);
}
