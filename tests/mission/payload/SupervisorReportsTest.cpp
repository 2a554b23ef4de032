/*
 * Checks how bytes reported by a simulated supervisor end up as values in the handler's datasets.
 * A test loads a payload into the model under an APID, sends the matching action and waits for its
 * end, then opens a view on the handler's data and compares fields. Payloads are mostly runs of
 * counting bytes, so an expected value also tells the offset it was read from. The remaining tests
 * cover a report with a wrong CRC, the printed text of two sets and the order in which the
 * housekeeping set lists its pool ids.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/datapool/PoolReadHelper.h"
#include "mission/payload/supvDatasets.h"
#include "tests/mission/payload/SupervisorRig.h"
#include "tests/support/CaptureStdout.h"

using testsupport::CaptureStdout;
using testsupport::ManualUptime;
using DH = DeviceHandlerIF;

namespace {

using Bytes = std::vector<uint8_t>;

// n bytes counting up from `first`.
Bytes counting(uint8_t first, size_t n) {
  // The value at offset i is first + i, cut to a byte, so it would wrap after 0xFF. counting(0x01,
  // 44) ends at 0x2C; the highest byte used in these tests is 0xBF.
  Bytes bytes(n);
  for (size_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

// One row of the table: the command to send, and the payload the model holds under the APID to
// answer it with.
struct ReportCase {
  const char* name;
  DeviceCommandId command;
  uint16_t apid;
  Bytes data;
  // Checks the stored values on a fresh view of the handler's set.
  std::function<void()> check;
};

class SupervisorReportsTest : public SupervisorRig {};

constexpr ObjectId OWNER = objects::PLOC_SUPERVISOR_HANDLER;

// The return type is void because ASSERT_EQ returns from the function it stands in. A failed read
// therefore ends only this helper, and the caller goes on to its checks. The guard is gone by
// then: callers compare the values left in the view.
template <typename Set>
void readView(Set& set) {
  PoolReadHelper guard(&set);
  ASSERT_EQ(guard.getReadResult(), RESULT_OK);
}

}  // namespace

TEST_F(SupervisorReportsTest, EachReportFillsItsSet) {
  switchOn();
  // One leading byte ahead of 64 counting bytes makes 65 in all. The counts are 16 big-endian
  // words starting at offset 1, so the last one takes offsets 61 to 64.
  Bytes logging = {0xEE};
  Bytes counts = counting(0x01, 64);
  logging.insert(logging.end(), counts.begin(), counts.end());
  Bytes latchup = counting(0x10, 23);
  // Offsets 15 and 16 are read together as 0x8123. The top bit comes out as isSet = 1 and the rest
  // as timeMsec = 0x0123, which plain counting bytes (0x1F, 0x20) would not show.
  latchup[15] = 0x81;
  latchup[16] = 0x23;
  const std::vector<ReportCase> cases = {
      {"housekeeping", supv::GET_HK_REPORT, 0x204, counting(0x01, 44),
       [] {
         supv::HkSet v(OWNER);
         readView(v);
         EXPECT_TRUE(v.tempPs.isDataValid());
         EXPECT_EQ(v.tempPs.value, 0x01020304u);
         EXPECT_EQ(v.tempPl.value, 0x05060708u);
         EXPECT_EQ(v.tempSup.value, 0x090A0B0Cu);
         // The only eight-byte field, at offsets 12 to 19. The widths add up to the payload: 12 +
         // 8 + 20 + 4 = 44 bytes.
         EXPECT_EQ(v.uptime.value, 0x0D0E0F1011121314u);
         EXPECT_EQ(v.cpuLoad.value, 0x15161718u);
         EXPECT_EQ(v.availableHeap.value, 0x191A1B1Cu);
         EXPECT_EQ(v.numTcs.value, 0x1D1E1F20u);
         EXPECT_EQ(v.numTms.value, 0x21222324u);
         EXPECT_EQ(v.socState.value, 0x25262728u);
         EXPECT_EQ(v.nvm0_1State.value, 0x29);
         EXPECT_EQ(v.nvm3State.value, 0x2A);
         EXPECT_EQ(v.missionIoState.value, 0x2B);
         EXPECT_EQ(v.fmcState.value, 0x2C);
         EXPECT_TRUE(v.fmcState.isDataValid());
       }},
      {"boot status", supv::GET_BOOT_STATUS_REPORT, 0x205, counting(0x41, 16),
       [] {
         supv::BootStatusReport v(OWNER);
         readView(v);
         EXPECT_TRUE(v.bootCycles.isDataValid());
         EXPECT_EQ(v.bootSignal.value, 0x41);
         EXPECT_EQ(v.resetCounter.value, 0x42);
         EXPECT_EQ(v.bootAfterMs.value, 0x43444546u);
         EXPECT_EQ(v.bootTimeoutMs.value, 0x4748494Au);
         EXPECT_EQ(v.activeNvm.value, 0x4B);
         // Offset 14, as 0x41 + 14 = 0x4F. The three bytes between activeNvm at offset 10 and this
         // one are not compared.
         EXPECT_EQ(v.bootState.value, 0x4F);
         EXPECT_EQ(v.bootCycles.value, 0x50);
       }},
      {"latchup status", supv::GET_LATCHUP_STATUS_REPORT, 0x208, latchup,
       [] {
         supv::LatchupStatusReport v(OWNER);
         readView(v);
         EXPECT_TRUE(v.isSet.isDataValid());
         EXPECT_EQ(v.id.value, 0x10);
         EXPECT_EQ(v.cnt0.value, 0x1112);
         EXPECT_EQ(v.cnt6.value, 0x1D1E);
         EXPECT_EQ(v.timeMsec.value, 0x0123);
         EXPECT_EQ(v.isSet.value, 1);
         EXPECT_EQ(v.timeSec.value, 0x21);
         EXPECT_EQ(v.timeYear.value, 0x26);
       }},
      {"logging", supv::REQUEST_LOGGING_DATA, 0x20D, logging,
       [] {
         supv::LoggingReport v(OWNER);
         readView(v);
         EXPECT_TRUE(v.counts[15].isDataValid());
         // Byte 6 has no effect: the counts start at byte 7.
         EXPECT_EQ(v.counts[0].value, 0x01020304u);
         EXPECT_EQ(v.counts[15].value, 0x3D3E3F40u);
       }},
      {"adc", supv::REQUEST_ADC_REPORT, 0x207, counting(0x80, 64),
       [] {
         supv::AdcReport v(OWNER);
         readView(v);
         EXPECT_TRUE(v.eng[15].isDataValid());
         // Sixteen raw values of two bytes come first, then sixteen engineering values. eng[0]
         // therefore starts at offset 32, where the byte is 0x80 + 32 = 0xA0.
         EXPECT_EQ(v.raw[0].value, 0x8081);
         EXPECT_EQ(v.raw[15].value, 0x9E9F);
         EXPECT_EQ(v.eng[0].value, 0xA0A1);
         EXPECT_EQ(v.eng[15].value, 0xBEBF);
       }},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.name);
    model->setReport(c.apid, c.data);
    testsupport::Received end = act(c.command);
    ASSERT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS) << describe();
    // The command has to end with the execution report, after the data report. With no reply
    // expected any more, the next row can start on an idle handler.
    EXPECT_EQ(end.p1, supv::EXE_REPORT);
    EXPECT_EQ(supervisor->getNextReplyId(), supv::NO_REPLY);
    c.check();
  }
  // The loop reads no events unless an assertion fails and calls describe(), so this one look
  // covers all the rows.
  EXPECT_TRUE(eventsOf({DH::DEVICE_INTERPRETING_REPLY_FAILED, DH::DEVICE_MISSED_REPLY}).empty());
}

TEST_F(SupervisorReportsTest, AReportWithAWrongCrcLeavesItsSetAlone) {
  switchOn();
  model->setReport(0x204, counting(0x01, 44));
  model->setFaults([] {
    sim::payload::SupervisorFaults f;
    f.reportCrc = true;
    return f;
  }());
  CaptureStdout capture;
  got.clear();
  // Sent without act(), which would wait for the command's end before the failure event could be
  // looked at. Clearing the collected replies keeps awaitEnd() below from taking an older
  // completion for this one.
  sendAction(supv::GET_HK_REPORT);
  std::vector<testsupport::SeenEvent> failed;
  ASSERT_TRUE(waitFor([&] {
    auto more = eventsOf({DH::DEVICE_INTERPRETING_REPLY_FAILED});
    failed.insert(failed.end(), more.begin(), more.end());
    return !failed.empty();
  }));
  capture.stop();
  EXPECT_EQ(failed[0].p1, supv::CRC_FAILURE);
  // The second parameter names the reply that failed, not the command that asked for it.
  EXPECT_EQ(failed[0].p2, supv::HK_REPORT);
  EXPECT_NE(capture.text().find("PlocSupervisorHandler::handleHkReport: Hk report has invalid crc"),
            std::string::npos);
  {
    supv::HkSet v(OWNER);
    readView(v);
    // The first and the last field are both looked at, so a partly filled set would show as well.
    EXPECT_FALSE(v.tempPs.isDataValid());
    EXPECT_FALSE(v.fmcState.isDataValid());
    EXPECT_EQ(v.tempPs.value, 0u);
  }
  // The execution report is not read: the command ends by its time-out.
  ManualUptime::advanceMs(PlocSupervisorHandler::EXECUTION_DEFAULT_MS);
  testsupport::Received end = awaitEnd(supv::GET_HK_REPORT);
  EXPECT_EQ(end.id, ActionMessage::ACTION_REPLY_COMPLETION_FAILURE);
}

TEST_F(SupervisorReportsTest, LoggingAndAdcSetsPrintTheirValues) {
  switchOn();
  Bytes logging(65, 0);
  // Count 0 lies at offsets 1 to 4 with the low byte last, and offset 64 is the low byte of the
  // last word, which is printed in hex.
  logging[4] = 7;    // count 0 = 7
  logging[64] = 0xA3;  // the last TC's APID
  model->setReport(0x20D, logging);
  // Pairs of counting bytes give the expected text: raw 15 is 0x1E1F = 7711 and eng 15 is 0x3E3F =
  // 15935.
  model->setReport(0x207, counting(0x00, 64));
  ASSERT_EQ(act(supv::REQUEST_LOGGING_DATA).id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  ASSERT_EQ(act(supv::REQUEST_ADC_REPORT).id, ActionMessage::ACTION_REPLY_COMPLETION_SUCCESS);
  supv::LoggingReport log(OWNER);
  supv::AdcReport adc(OWNER);
  readView(log);
  readView(adc);
  CaptureStdout capture;
  log.printSet();
  adc.printSet();
  capture.stop();
  const std::string text = capture.text();
  for (const char* line : {"LoggingReport: Latchup happened count 0: 7\n",
                           "LoggingReport: MPSoC updates: 0\n",
                           "LoggingReport: APID of last received TC: 0xa3\n",
                           "---- Adc Report: Raw values ----\n", "AdcReport: ADC raw 0: 1\n",
                           "AdcReport: ADC raw 15: 7711\n",
                           "---- Adc Report: Engineering values ----\n",
                           "AdcReport: ADC eng 15: 15935\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

TEST_F(SupervisorReportsTest, TheHousekeepingSetListsItsPoolIds) {
  supv::HkSet view(OWNER);
  uint8_t ids[64] = {};
  uint8_t* cursor = ids;
  size_t written = 0;
  ASSERT_EQ(view.serializeLocalPoolIds(&cursor, &written, sizeof(ids), ByteOrder::BIG, false),
            RESULT_OK);
  // Thirteen ids of four bytes take 52 of the 64 bytes in the buffer.
  ASSERT_EQ(written, 13u * 4);
  std::vector<uint32_t> listed;
  for (size_t i = 0; i < written; i += 4) {
    listed.push_back((ids[i] << 24) | (ids[i + 1] << 16) | (ids[i + 2] << 8) | ids[i + 3]);
  }
  // The comparison includes the order: ids 0 to 12 appear once each but not ascending, so a
  // changed listing order fails even with the same ids.
  EXPECT_EQ(listed, (std::vector<uint32_t>{1, 2, 9, 10, 11, 12, 8, 0, 3, 4, 5, 6, 7}));
}
