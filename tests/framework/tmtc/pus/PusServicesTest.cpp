/*
 * Sends telecommands, events and verification messages through the rig and checks the packets that
 * reach the ground. The usual path is encodeTc, sendTc and runUntilQuiet, after which select and
 * verificationOf sort the decoded packets by type or by sequence control. Tests about limits per
 * cycle or full queues call performOperation on single objects instead, because the order of those
 * calls decides what waits where. The fixture builds a new rig for each test, so packet and
 * message counters start at zero and can be compared with fixed numbers. Clock writes end in
 * ClockSeamRecorder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/timemanager/CcsdsTimeCodec.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/tmtc/pus/Service17Test.h"
#include "framework/tmtc/pus/Service1TelecommandVerification.h"
#include "framework/tmtc/pus/Service5EventReporting.h"
#include "framework/tmtc/pus/Service9TimeManagement.h"
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/verification/PusVerificationMessage.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "mission/tmtc/TmFunnel.h"
#include "tests/framework/tmtc/pus/PusRig.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using namespace pusrig;
using testsupport::be16;
using testsupport::be32;
using testsupport::encodeTc;

namespace {

// Comes back as the reporter field of the event reports that this source causes.
constexpr ObjectId SOURCE_ID = 0x44120006;

// Seconds of the CDS short stamp of a telemetry packet, on the POSIX epoch.
int64_t stampSeconds(const TmView& tm) {
  const Bytes& s = tm.timeStamp;
  // Byte 0 is the P-field, bytes 1 and 2 hold the day and bytes 3 to 6 the millisecond of the day.
  // The stamp must have its seven bytes before this is called.
  int64_t days = be16(s, 1);
  int64_t ms = be32(s, 3);
  // Day 0 is 1958-01-01, which lies 4383 days before 1970-01-01 (12 years of 365 days and 3 leap
  // days). Day 0x5CBD is 23741, so 19358 days remain, which gives 1672531200 seconds. The division
  // drops the milliseconds.
  return (days - 4383) * 86400 + ms / 1000;
}

// Every packet as the ground expects it from this system.
void expectGroundTm(const TmView& tm) {
  EXPECT_TRUE(tm.valid);
  EXPECT_TRUE(tm.crcOk) << testsupport::hexText(tm.raw);
  EXPECT_EQ(tm.packetType, 0);
  EXPECT_TRUE(tm.secondaryHeader);
  EXPECT_EQ(tm.apid, APID);
  EXPECT_EQ(tm.seqFlags, 0);
  EXPECT_EQ(tm.pusVersion, 2);
  EXPECT_EQ(tm.timeRef, 0);
  EXPECT_EQ(tm.destinationId, 0);
  // Guards the index below. A failed ASSERT leaves this helper only; the calling test goes on.
  ASSERT_EQ(tm.timeStamp.size(), 7u);
  EXPECT_EQ(tm.timeStamp[0], 0x40);
}

// The common fixture. Options are read while the rig is built, so a derived fixture has to change
// them before it calls this SetUp.
class PusServicesTest : public ServiceTest {
 protected:
  void SetUp() override {
    // Comes before the rig exists, so that no flight object can reach the machine's clock.
    ClockSeamRecorder::install();
    buildRig(options);
    // The source is created before initializeAll, so it is there when the rig is initialised.
    source = own(std::make_unique<EventSource>(SOURCE_ID));
    rig->initializeAll();
  }
  void TearDown() override {
    // The base class tears down first, with the clock seam still in place, in the reverse order of
    // SetUp.
    ServiceTest::TearDown();
    ClockSeamRecorder::uninstall();
  }

  Rig::Options options;
  EventSource* source = nullptr;
};

TEST_F(PusServicesTest, ConnectionTestGivesAcceptanceReplyAndCompletion) {
  rig->sendTc(encodeTc(17, 1, {}, 5));
  std::vector<TmView> tm = rig->runUntilQuiet();

  // One telecommand brings three packets: acceptance TM[1,1], reply TM[17,2] and completion
  // TM[1,7].
  ASSERT_EQ(tm.size(), 3u);
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(5)), (std::vector<uint8_t>{1, 7}));
  for (const TmView& report : verificationOf(tm, seqCtrlOf(5))) {
    // A success report without a step is just the identity of the telecommand: two bytes of packet
    // identification and two of sequence control. The ASSERT keeps be16 within the data.
    ASSERT_EQ(report.sourceData.size(), 4u);
    EXPECT_EQ(be16(report.sourceData, 0), TC_PACKET_ID);
  }
  std::vector<TmView> reply = select(tm, 17, 2);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_TRUE(reply[0].sourceData.empty());
  // An empty reply is all frame: 6 bytes of primary header, 14 of secondary header (7 fixed and 7
  // of time stamp) and 2 of CRC.
  EXPECT_EQ(reply[0].raw.size(), 22u);

  // Numbered by the funnel in the order they reached it, stamped with the current time.
  int64_t now = time(nullptr);
  for (size_t i = 0; i < tm.size(); i++) {
    expectGroundTm(tm[i]);
    // The sequence count runs across services, so reports of service 1 and the reply of service 17
    // share one series from 0.
    EXPECT_EQ(tm[i].seqCount, i);
    // The stamps were made before now was read and lack their milliseconds, so the comparison
    // needs some tolerance.
    EXPECT_NEAR(static_cast<double>(stampSeconds(tm[i])), static_cast<double>(now), 30.0);
  }
}

TEST_F(PusServicesTest, MessageTypeCountersCountPerService) {
  for (uint16_t i = 0; i < 3; i++) {
    rig->sendTc(encodeTc(17, 1, {}, i));
  }
  std::vector<TmView> tm = rig->runUntilQuiet();
  std::vector<TmView> replies = select(tm, 17, 2);
  ASSERT_EQ(replies.size(), 3u);
  for (uint16_t i = 0; i < 3; i++) {
    // The service 1 reports that lie between these replies leave no gap, because each service has
    // its own message counter.
    EXPECT_EQ(replies[i].msgCounter, i);
  }
  // Service 1 numbers its reports in the order it made them, across all subservices.
  std::vector<uint16_t> counters;
  for (const TmView& packet : tm) {
    if (packet.service == 1) {
      counters.push_back(packet.msgCounter);
    }
  }
  // Three telecommands with an acceptance and a completion each give six reports, numbered 0 to 5.
  // A counter per subservice would give 0, 1, 2 twice instead.
  EXPECT_EQ(counters, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5}));
}

TEST_F(PusServicesTest, TestEventIsReportedByServiceFive) {
  // The data byte 0xAA shows that application data does not hinder this subservice.
  rig->sendTc(encodeTc(17, 128, {0xAA}, 6));
  std::vector<TmView> tm = rig->runUntilQuiet();

  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(6)), (std::vector<uint8_t>{1, 7}));
  std::vector<TmView> reply = select(tm, 17, 128);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_TRUE(reply[0].sourceData.empty());
  std::vector<TmView> events = select(tm, 5, 1);
  ASSERT_EQ(events.size(), 1u);
  EventReport e = eventReport(events[0]);
  // Event ids are the subsystem number times 100 plus the number within it, so 9700 is event 0 of
  // subsystem 97.
  EXPECT_EQ(e.eventId, 9700);
  EXPECT_EQ(e.reporter, objects::PUS_SERVICE_17_TEST);
  EXPECT_EQ(e.parameter1, 1234u);
  EXPECT_EQ(e.parameter2, 5678u);
  // Acceptance, completion, the reply and the event report, and nothing else.
  EXPECT_EQ(tm.size(), 4u);
}

TEST_F(PusServicesTest, UnknownSubservicesFailWithoutStartReport) {
  struct Case {
    uint8_t service;
    uint8_t subservice;
  };
  // The cases lie beside the valid subservices: 7 follows 5 and 6 of service 5, 129 follows 128 of
  // service 9, and 2 and 3 follow 1 of service 17. Subservices 0 and 255 are the ends of the
  // range.
  const Case cases[] = {{5, 7}, {5, 0}, {9, 1}, {9, 129}, {17, 2}, {17, 3}, {17, 255}};
  uint16_t count = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.service) + "," + std::to_string(c.subservice));
    rig->sendTc(encodeTc(c.service, c.subservice, {}, count));
    std::vector<TmView> tm = rig->runUntilQuiet();
    // The telecommand is accepted, since the distributor does not judge subservices. The service
    // then refuses it with TM[1,8], not with the start failure TM[1,4].
    EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(count)), (std::vector<uint8_t>{1, 8}));
    std::vector<TmView> failure = select(tm, 1, 8);
    ASSERT_EQ(failure.size(), 1u);
    ASSERT_EQ(failure[0].sourceData.size(), 14u);
    // The code follows the four bytes of telecommand identity. The two parameters stand at offsets
    // 6 and 10, which makes 14 bytes in all.
    EXPECT_EQ(be16(failure[0].sourceData, 4), 0x1D02);
    EXPECT_EQ(be32(failure[0].sourceData, 6), 0u);
    EXPECT_EQ(be32(failure[0].sourceData, 10), 0u);
    EXPECT_EQ(tm.size(), 2u);
    // A new sequence count for each case lets the reports be assigned to the telecommand that
    // caused them.
    count++;
  }
}

TEST_F(PusServicesTest, DisabledEventReportingDropsEventsForGood) {
  // The two data bytes are not needed by the subservice and must not make it fail.
  rig->sendTc(encodeTc(5, 6, {0x01, 0x02}, 1));
  std::vector<TmView> tm = rig->runUntilQuiet();
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(1)), (std::vector<uint8_t>{1, 7}));
  EXPECT_FALSE(rig->service5->isReportingEnabled());

  source->raiseEvent(event::makeEvent(131, 0, SEVERITY_INFO), 1, 2);
  tm = rig->runUntilQuiet();
  EXPECT_TRUE(select(tm, 5, 1).empty());
  // Nothing at all comes down, so the event is not reported under another subservice either.
  EXPECT_TRUE(tm.empty());

  rig->sendTc(encodeTc(5, 5, {}, 2));
  tm = rig->runUntilQuiet();
  // Two packets are due here, acceptance and completion. An event that had only been held back
  // would now appear as a third.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(2)), (std::vector<uint8_t>{1, 7}));
  // The event raised while reporting was off stays unreported.
  EXPECT_EQ(tm.size(), 2u);

  source->raiseEvent(event::makeEvent(131, 0, SEVERITY_INFO), 3, 4);
  tm = rig->runUntilQuiet();
  std::vector<TmView> events = select(tm, 5, 1);
  ASSERT_EQ(events.size(), 1u);
  // Parameter 3 belongs to the second event; the dropped one carried 1.
  EXPECT_EQ(eventReport(events[0]).parameter1, 3u);
}

TEST_F(PusServicesTest, EventReportSubserviceIsTheSeverity) {
  const EventSeverity severities[] = {SEVERITY_INFO, SEVERITY_LOW, SEVERITY_MEDIUM, SEVERITY_HIGH};
  for (EventSeverity severity : severities) {
    SCOPED_TRACE(static_cast<int>(severity));
    // The severity also serves as event number and second parameter, so the expected id is 7500
    // plus the severity, from 7501 for SEVERITY_INFO on. The first parameter has all bits set to
    // show that the full 32 bits arrive.
    source->raiseEvent(event::makeEvent(75, severity, severity), 0xFFFFFFFF, severity);
    std::vector<TmView> tm = rig->runUntilQuiet();
    ASSERT_EQ(tm.size(), 1u);
    expectGroundTm(tm[0]);
    EXPECT_EQ(tm[0].service, 5);
    EXPECT_EQ(tm[0].subservice, severity);
    EventReport e = eventReport(tm[0]);
    EXPECT_EQ(e.eventId, 7500 + severity);
    EXPECT_EQ(e.reporter, SOURCE_ID);
    EXPECT_EQ(e.parameter1, 0xFFFFFFFFu);
    EXPECT_EQ(e.parameter2, severity);
    // Takes the event out of the fixture's record. Every round uses the same source, so an event
    // left there would make the next round count two.
    EXPECT_EQ(capture.take(SOURCE_ID).size(), 1u);
  }
}

TEST_F(PusServicesTest, AtMostFifteenEventReportsPerCycle) {
  // Twenty events are more than one pass may report, so five must stay queued for the next.
  for (uint32_t i = 0; i < 20; i++) {
    source->raiseEvent(event::makeEvent(75, 6, SEVERITY_INFO), i, 0);
  }
  std::vector<TmView> first = rig->cycle();
  ASSERT_EQ(select(first, 5, 1).size(), 15u);
  std::vector<TmView> second = rig->cycle();
  ASSERT_EQ(select(second, 5, 1).size(), 5u);
  // In the order raised, numbered by the service's own counter.
  for (uint32_t i = 0; i < 15; i++) {
    // Indexing the unfiltered list works because no telecommand was sent and event reports are the
    // only telemetry.
    EXPECT_EQ(eventReport(first[i]).parameter1, i);
    EXPECT_EQ(first[i].msgCounter, i);
  }
  for (uint32_t i = 0; i < 5; i++) {
    // The second pass continues where the first stopped, with events 15 to 19, so the limit delays
    // reports but loses none.
    EXPECT_EQ(eventReport(second[i]).parameter1, 15 + i);
  }
}

class PusServiceDeepQueueTest : public PusServicesTest {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp builds the rig. At the default depth of ten the eleventh
    // telecommand would wait in the distributor, and the limit of the service itself could not be
    // seen.
    options.service17QueueDepth = 20;
    PusServicesTest::SetUp();
  }
};

TEST_F(PusServiceDeepQueueTest, EleventhTelecommandWaitsForTheNextCycle) {
  // One more than service 17 handles in a pass, numbered 0 to 10.
  for (uint16_t i = 0; i < 11; i++) {
    rig->sendTc(encodeTc(17, 1, {}, i));
  }
  // The distributors take ten a cycle: two cycles bring all eleven to the service.
  for (int cycle = 0; cycle < 2; cycle++) {
    rig->ccsdsDistributor->performOperation(0);
    rig->pusDistributor->performOperation(0);
  }
  // Brings finished reports down without running service 17: service 1 turns its queued messages
  // into packets, the funnel passes them on and the sink decodes them. The order matters, as each
  // call feeds the next.
  auto groundAfter = [this]() {
    rig->service1->performOperation(0);
    rig->funnel->performOperation(0);
    return rig->drainGround();
  };
  // All eleven are already accepted although service 17 has not run yet, because acceptance is
  // reported by the distributor.
  EXPECT_EQ(select(groundAfter(), 1, 1).size(), 11u);

  rig->service17->performOperation(0);
  std::vector<TmView> tm = groundAfter();
  EXPECT_EQ(select(tm, 17, 2).size(), 10u);
  EXPECT_EQ(select(tm, 1, 7).size(), 10u);
  // Count 10 is the eleventh telecommand. It has no completion yet, and its acceptance was drained
  // in the step before.
  EXPECT_TRUE(verificationOf(tm, seqCtrlOf(10)).empty());

  rig->service17->performOperation(0);
  tm = groundAfter();
  EXPECT_EQ(select(tm, 17, 2).size(), 1u);
  // Only the completion is left to report, so the list is 7 alone and not 1, 7.
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(10)), (std::vector<uint8_t>{7}));
}

TEST_F(PusServicesTest, UnreadableTelecommandGivesStartFailureWithoutIdentity) {
  StoreId id = INVALID_STORE_ID;
  const uint8_t bytes[13] = {};
  // Storing and then deleting gives an id of a valid form whose element is gone, unlike the
  // invalid id sent next.
  ASSERT_EQ(rig->tcStore->storeData(&id, bytes, sizeof(bytes)), RESULT_OK);
  ASSERT_EQ(rig->tcStore->deleteData(id), RESULT_OK);
  TmTcMessage gone(id);
  // The message goes straight into the service's queue. It bypasses the distributors, so no
  // acceptance report is made and just the two failures come down.
  ASSERT_EQ(sendMessageToQueue(rig->service17->getTcQueueId(), &gone), RESULT_OK);
  // A store id that names no element at all is not deleted either.
  TmTcMessage invalid(INVALID_STORE_ID);
  ASSERT_EQ(sendMessageToQueue(rig->service17->getTcQueueId(), &invalid), RESULT_OK);

  std::vector<TmView> tm = rig->runUntilQuiet();
  ASSERT_EQ(tm.size(), 2u);
  EXPECT_EQ(tm[0].subservice, 4);
  // The packet could not be read, so packet identification and sequence control are zero. The code
  // 0x2804 follows and both parameters are zero.
  EXPECT_EQ(testsupport::hexText(tm[0].sourceData), "00 00 00 00 28 04 00 00 00 00 00 00 00 00");
  EXPECT_EQ(tm[1].subservice, 4);
  // The order of the reports is the order of the messages, so this is the answer to the invalid
  // id.
  EXPECT_EQ(be16(tm[1].sourceData, 4), StorageManagerIF::STORE_ILLEGAL_ID);
}

// --- Service 9 ---

Bytes textBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A time code that service 9 must accept and the POSIX time it stands for. The name becomes part
// of the test name, so it has to be unique and free of spaces and punctuation.
struct GoodTimeCode {
  const char* name;
  Bytes code;
  time_t seconds;
  long microseconds;
};

class ClockSetTest : public PusServicesTest, public ::testing::WithParamInterface<GoodTimeCode> {};

TEST_P(ClockSetTest, SetsTheClockAndRaisesClockSet) {
  const GoodTimeCode& c = GetParam();
  rig->sendTc(encodeTc(9, 128, c.code, 3));
  std::vector<TmView> tm = rig->runUntilQuiet();

  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(3)), (std::vector<uint8_t>{1, 7}));
  // Exactly one write: the clock is neither left alone nor set twice.
  ASSERT_EQ(ClockSeamRecorder::writes(), 1);
  timespec written = ClockSeamRecorder::lastWritten();
  EXPECT_EQ(written.tv_sec, c.seconds);
  // Compared in microseconds; any remainder below that is ignored.
  EXPECT_EQ(written.tv_nsec / 1000, c.microseconds);

  std::vector<TmView> events = select(tm, 5, 1);
  ASSERT_EQ(events.size(), 1u);
  EventReport e = eventReport(events[0]);
  EXPECT_EQ(e.eventId, 8900);
  EXPECT_EQ(e.reporter, objects::PUS_SERVICE_9_TIME_MGMT);
  // Uptime after setting, then before.
  EXPECT_GE(e.parameter1, e.parameter2);
  // Telemetry made afterwards carries the new time.
  EXPECT_NEAR(static_cast<double>(stampSeconds(events[0])), static_cast<double>(c.seconds), 30.0);
}

// The first two codes name the same moment, as 1 June 2023 is day 152. In Cds the day 0x5CBD is
// 23741 and 0x01F4 is 500 ms. In Ccs 0x07E8 is the year 2024, and the final bytes 12 and 34 are
// two decimal digits each, so .1234 s or 123400 microseconds. The last entry falls on day 65535,
// the largest a two-byte day field holds: 65535 - 4383 = 61152 days, plus 86399 seconds, gives
// 5283619199.
INSTANTIATE_TEST_SUITE_P(
    TimeCodes, ClockSetTest,
    ::testing::Values(
        GoodTimeCode{"Iso", textBytes("2023-06-01T10:20:30.500Z"), 1685614830, 500000},
        GoodTimeCode{"IsoDayOfYear", textBytes("2023-152T10:20:30.5Z"), 1685614830, 500000},
        GoodTimeCode{"Cds", Bytes{0x40, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4}, 1672531200, 500000},
        GoodTimeCode{"Ccs", Bytes{0x52, 0x07, 0xE8, 2, 29, 12, 30, 45, 12, 34}, 1709209845,
                     123400},
        // The first and the last millisecond a telemetry stamp can carry.
        GoodTimeCode{"FirstStampableMs", textBytes("1970-01-02T00:00:00.000Z"), 86400, 0},
        GoodTimeCode{"LastStampableMs", textBytes("2137-06-06T23:59:59.999Z"), 5283619199,
                     999000}),
    [](const ::testing::TestParamInfo<GoodTimeCode>& info) { return info.param.name; });

// A time code that must be refused and the code that has to appear both in the failure report and
// in the event.
struct BadTimeCode {
  const char* name;
  Bytes code;
  ReturnCode expected;
};

class ClockSetFailureTest : public PusServicesTest,
                            public ::testing::WithParamInterface<BadTimeCode> {};

TEST_P(ClockSetFailureTest, ReportsCompletionFailureAndClockSetFailure) {
  const BadTimeCode& c = GetParam();
  rig->sendTc(encodeTc(9, 128, c.code, 4));
  std::vector<TmView> tm = rig->runUntilQuiet();

  // The telecommand itself is sound and gets its acceptance; the time code is judged by the
  // service, so its refusal ends in TM[1,8].
  EXPECT_EQ(verificationSubservices(tm, seqCtrlOf(4)), (std::vector<uint8_t>{1, 8}));
  std::vector<TmView> failure = select(tm, 1, 8);
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(be16(failure[0].sourceData, 4), c.expected);
  // The refusal must come before the clock is touched.
  EXPECT_EQ(ClockSeamRecorder::writes(), 0);

  // A failed clock setting is an event of low severity, hence TM[5,2]; the successful one is
  // TM[5,1].
  std::vector<TmView> events = select(tm, 5, 2);
  ASSERT_EQ(events.size(), 1u);
  EventReport e = eventReport(events[0]);
  EXPECT_EQ(e.eventId, 8901);
  // The same code as in the verification report, so the cause can be read from either packet.
  EXPECT_EQ(e.parameter1, c.expected);
  EXPECT_EQ(e.parameter2, 0u);
  // Checks the event as it was raised, next to its report on the ground, and removes it from the
  // fixture's record.
  EXPECT_EQ(capture.take(objects::PUS_SERVICE_9_TIME_MGMT),
            (std::vector<testsupport::SeenEvent>{
                {Service9TimeManagement::CLOCK_SET_FAILURE, c.expected, 0}}));
}

// The expected code shows which check refuses first. TooLong begins with the accepted P-field
// 0x40, so its length decides. CdsDay65536 has a three-byte day field, 01 00 00, one past what two
// bytes can hold. CcsEpoch is the year 0x07B2, 1970, on 1 January, and CcsPastDayCount the year
// 0x0859, 2137, on 7 June, so the calendar form meets the same two limits as the text form.
INSTANTIATE_TEST_SUITE_P(
    TimeCodes, ClockSetFailureTest,
    ::testing::Values(
        BadTimeCode{"UnsupportedPField", Bytes{0x60, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4},
                    CcsdsTimeCodec::TIME_UNSUPPORTED_FORMAT},
        BadTimeCode{"NoData", Bytes{}, CcsdsTimeCodec::TIME_LENGTH_MISMATCH},
        BadTimeCode{"ShortCds", Bytes{0x40, 0x5C, 0xBD, 0x00, 0x00, 0x01},
                    CcsdsTimeCodec::TIME_LENGTH_MISMATCH},
        BadTimeCode{"TooLong", Bytes(256, 0x40), CcsdsTimeCodec::TIME_LENGTH_MISMATCH},
        BadTimeCode{"AgencyEpoch", Bytes{0x48, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4},
                    CcsdsTimeCodec::TIME_UNSUPPORTED_EPOCH},
        BadTimeCode{"CcsMonth13", Bytes{0x52, 0x07, 0xE8, 13, 29, 12, 30, 45, 12, 34},
                    CcsdsTimeCodec::TIME_INVALID},
        // Out of range: not taken as text, and its first byte ('2') is no P-field either.
        BadTimeCode{"IsoMonth13", textBytes("2023-13-01T10:20:30.500Z"),
                    CcsdsTimeCodec::TIME_UNSUPPORTED_FORMAT},
        // Times no telemetry stamp can carry: day 4383 and before, after day 65535.
        BadTimeCode{"IsoEpoch", textBytes("1970-01-01T00:00:00.000Z"), CcsdsTimeCodec::TIME_INVALID},
        BadTimeCode{"IsoLastMsBeforeStamps", textBytes("1970-01-01T23:59:59.999Z"),
                    CcsdsTimeCodec::TIME_INVALID},
        BadTimeCode{"IsoPastDayCount", textBytes("2137-06-07T00:00:00.000Z"),
                    CcsdsTimeCodec::TIME_INVALID},
        BadTimeCode{"CdsDay65536", Bytes{0x44, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                    CcsdsTimeCodec::TIME_INVALID},
        BadTimeCode{"CcsEpoch", Bytes{0x50, 0x07, 0xB2, 1, 1, 0, 0, 0}, CcsdsTimeCodec::TIME_INVALID},
        BadTimeCode{"CcsPastDayCount", Bytes{0x50, 0x08, 0x59, 6, 7, 0, 0, 0},
                    CcsdsTimeCodec::TIME_INVALID},
        // Text that is no time at all: the P-field ('x') decides.
        BadTimeCode{"NotIsoText", textBytes("xxxx-06-01T10:20:30.500Z"),
                    CcsdsTimeCodec::TIME_UNSUPPORTED_FORMAT}),
    [](const ::testing::TestParamInfo<BadTimeCode>& info) { return info.param.name; });

TEST_F(PusServicesTest, ClockThatCannotBeSetGivesFailure) {
  // The time code sent below is a good one, the same as the Cds case above. Decoding succeeds, and
  // what fails is the write to the clock.
  ClockSeamRecorder::failWrites(true);
  rig->sendTc(encodeTc(9, 128, {0x40, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4}, 8));
  std::vector<TmView> tm = rig->runUntilQuiet();

  std::vector<TmView> failure = select(tm, 1, 8);
  ASSERT_EQ(failure.size(), 1u);
  // RESULT_FAILED and not a code of CcsdsTimeCodec, which tells a clock that refuses from a time
  // that cannot be read.
  EXPECT_EQ(be16(failure[0].sourceData, 4), RESULT_FAILED);
  std::vector<TmView> events = select(tm, 5, 2);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(eventReport(events[0]).eventId, 8901);
  EXPECT_EQ(eventReport(events[0]).parameter1, RESULT_FAILED);
  // No clock-set event may go out next to the failure, or the ground would take the new time as
  // set.
  EXPECT_TRUE(select(tm, 5, 1).empty());
  EXPECT_EQ(capture.take(objects::PUS_SERVICE_9_TIME_MGMT),
            (std::vector<testsupport::SeenEvent>{
                {Service9TimeManagement::CLOCK_SET_FAILURE, RESULT_FAILED, 0}}));
}

// --- Service 1 ---

struct ReportCase {
  uint8_t reportId;
  Bytes body;
};

class VerificationReportTest : public PusServicesTest,
                               public ::testing::WithParamInterface<ReportCase> {};

TEST_P(VerificationReportTest, BodyOfEachReport) {
  const ReportCase& c = GetParam();
  // Odd report ids are successes and even ones failures, and the two kinds have different
  // parameter structures and send functions.
  if (c.reportId % 2 == 1) {
    VerifSuccessParams params;
    params.reportId = c.reportId;
    params.tcPacketId = 0x1865;
    params.tcSeqCtrl = 0xC007;
    // Set for every report id, although only reports 5 and 6 carry a step. The expected bodies of
    // the others show that it is left out there.
    params.step = 3;
    ASSERT_EQ(rig->verificationReporter->sendSuccessReport(params), RESULT_OK);
  } else {
    VerifFailureParams params;
    params.reportId = c.reportId;
    params.tcPacketId = 0x1865;
    params.tcSeqCtrl = 0xC007;
    params.step = 3;
    params.errorCode = 0x1B07;
    // No byte occurs twice in the two parameters, so a wrong byte order or swapped parameters
    // would show in the body.
    params.errorParam1 = 0x01020304;
    params.errorParam2 = 0xA0B0C0D0;
    ASSERT_EQ(rig->verificationReporter->sendFailureReport(params), RESULT_OK);
  }
  std::vector<TmView> tm = rig->runUntilQuiet();
  ASSERT_EQ(tm.size(), 1u);
  expectGroundTm(tm[0]);
  EXPECT_EQ(tm[0].service, 1);
  EXPECT_EQ(tm[0].subservice, c.reportId);
  // Compared as hex text, so a mismatch prints both bodies in readable form.
  EXPECT_EQ(testsupport::hexText(tm[0].sourceData), testsupport::hexText(c.body));
}

const Bytes SUCCESS_BODY{0x18, 0x65, 0xC0, 0x07};
// The step is a single byte after the identity, here 3.
const Bytes STEP_BODY{0x18, 0x65, 0xC0, 0x07, 0x03};
// Identity (4 bytes), error code (2) and two parameters (4 each), most significant byte first: 14
// bytes.
const Bytes FAILURE_BODY{0x18, 0x65, 0xC0, 0x07, 0x1B, 0x07, 0x01,
                         0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};
// The step stands between the identity and the error code and makes the body 15 bytes long.
const Bytes STEP_FAILURE_BODY{0x18, 0x65, 0xC0, 0x07, 0x03, 0x1B, 0x07, 0x01,
                              0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0};

INSTANTIATE_TEST_SUITE_P(Reports, VerificationReportTest,
                         ::testing::Values(ReportCase{1, SUCCESS_BODY}, ReportCase{2, FAILURE_BODY},
                                           ReportCase{3, SUCCESS_BODY}, ReportCase{4, FAILURE_BODY},
                                           ReportCase{5, STEP_BODY},
                                           ReportCase{6, STEP_FAILURE_BODY},
                                           ReportCase{7, SUCCESS_BODY},
                                           ReportCase{8, FAILURE_BODY}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) {
                           return "Tm1_" + std::to_string(info.param.reportId);
                         });

TEST_F(PusServicesTest, InvalidReportIdEndsTheCycleAndKeepsTheRest) {
  QueueId queue = rig->service1->getVerificationQueue();
  PusVerificationMessage first(1, 0xF, 0x1865, 0xC001);
  // Report ids run from 1 to 8, so 0 and 9 are the nearest invalid values on either side. Each
  // message has its own sequence control.
  PusVerificationMessage invalidLow(0, 0xF, 0x1865, 0xC002);
  PusVerificationMessage invalidHigh(9, 0xF, 0x1865, 0xC003);
  PusVerificationMessage last(7, 0xF, 0x1865, 0xC004);
  ASSERT_EQ(sendMessageToQueue(queue, &first), RESULT_OK);
  ASSERT_EQ(sendMessageToQueue(queue, &invalidLow), RESULT_OK);
  ASSERT_EQ(sendMessageToQueue(queue, &invalidHigh), RESULT_OK);
  ASSERT_EQ(sendMessageToQueue(queue, &last), RESULT_OK);

  // This local captures standard output and hides the fixture's event record of the same name for
  // the rest of the test.
  testsupport::CaptureStdout capture;
  // The first pass sends report 1 and stops at id 0. The second meets id 9 at once and stops
  // again. The third reaches report 7 and finds the queue empty after it.
  EXPECT_EQ(rig->service1->performOperation(0), RESULT_FAILED);
  EXPECT_EQ(rig->service1->performOperation(0), RESULT_FAILED);
  EXPECT_EQ(rig->service1->performOperation(0), RESULT_OK);
  capture.stop();
  std::vector<std::string> lines = testsupport::logMessagesWithLevel(capture.text());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR: Service1TelecommandVerification::sendVerificationReport: "
                       "Invalid report ID 0 detected",
                       "ERROR: Service1TelecommandVerification::sendVerificationReport: "
                       "Invalid report ID 9 detected"}));

  rig->funnel->performOperation(0);
  std::vector<TmView> tm = rig->drainGround();
  // The funnel has not run until now, so both valid reports come down together, in the order they
  // were queued.
  ASSERT_EQ(tm.size(), 2u);
  EXPECT_EQ(tm[0].subservice, 1);
  EXPECT_EQ(tm[1].subservice, 7);
  // Invalid messages do not count.
  EXPECT_EQ(tm[0].msgCounter, 0);
  EXPECT_EQ(tm[1].msgCounter, 1);
}

TEST_F(PusServicesTest, VerificationCounterAdvancesAcrossFailedSends) {
  // The funnel's queue (depth 50) is not emptied: the 51st report cannot be sent.
  QueueId queue = rig->service1->getVerificationQueue();
  uint16_t sent = 0;
  while (sent < 50) {
    // Ten at a time, because the verification queue holds 20 and a single batch of 50 would not
    // fit. Each batch becomes packets in the funnel's queue before the next one is sent.
    for (int i = 0; i < 10; i++, sent++) {
      PusVerificationMessage message(7, 0xF, 0x1865, static_cast<uint16_t>(0xC000 | sent));
      ASSERT_EQ(sendMessageToQueue(queue, &message), RESULT_OK);
    }
    ASSERT_EQ(rig->service1->performOperation(0), RESULT_OK);
  }
  PusVerificationMessage lost(7, 0xF, 0x1865, 0xC000 | 50);
  ASSERT_EQ(sendMessageToQueue(queue, &lost), RESULT_OK);
  testsupport::CaptureStdout capture;
  // The error of the send is handed back as it is, so the caller sees QUEUE_FULL.
  EXPECT_EQ(rig->service1->performOperation(0), MessageQueueIF::QUEUE_FULL);
  capture.stop();
  EXPECT_NE(capture.text().find("Service1TelecommandVerification::sendVerificationReport: "
                                "Sending verification packet failed !"),
            std::string::npos);
  EXPECT_EQ(rig->errorReporter->lostTm, 1u);
  // 50 reports sent and one lost: the lost one has used number 50, so the next is 51.
  EXPECT_EQ(rig->service1->getMessageTypeCounter(), 51);

  // Empties the funnel's queue, which gives room for the report sent below.
  rig->funnel->performOperation(0);
  std::vector<TmView> tm = rig->drainGround();
  ASSERT_EQ(tm.size(), 50u);
  EXPECT_EQ(tm[49].msgCounter, 49);

  PusVerificationMessage next(7, 0xF, 0x1865, 0xC000 | 51);
  ASSERT_EQ(sendMessageToQueue(queue, &next), RESULT_OK);
  tm = rig->runUntilQuiet();
  ASSERT_EQ(tm.size(), 1u);
  // The ground sees 49 followed by 51 and can tell from the gap that a report was lost.
  EXPECT_EQ(tm[0].msgCounter, 51);
}

// A full TM store fails every report of a burst: each is counted as lost telemetry, and the
// failure is printed once, then its count.
TEST_F(PusServicesTest, FullTmStoreLosesCountedReportsWithOneLine) {
  std::vector<StoreId> held;
  // 26 bytes is the size of a success report: 22 bytes of frame and 4 of identity. Once no element
  // of this size can be stored, such a report finds no room either.
  const Bytes filler(26, 0x5A);
  StoreId id = INVALID_STORE_ID;
  while (rig->tmStore->storeData(&id, filler.data(), filler.size(), true) == RESULT_OK) {
    // Remembered so that the elements can be released at the end of the test.
    held.push_back(id);
  }
  QueueId queue = rig->service1->getVerificationQueue();
  testsupport::CaptureStdout capture;
  for (uint16_t i = 0; i < 3; i++) {
    PusVerificationMessage message(7, 0xF, 0x1865, static_cast<uint16_t>(0xC000 | i));
    ASSERT_EQ(sendMessageToQueue(queue, &message), RESULT_OK);
    // One message per pass, so three separate failures occur, close enough together to count as
    // one burst.
    EXPECT_NE(rig->service1->performOperation(0), RESULT_OK);
  }
  // The count of a burst is printed only after a quiet time. The sleep outlasts it by 100 ms, and
  // the pass after it, which has no message to handle, brings the line out.
  std::this_thread::sleep_for(std::chrono::milliseconds(RepeatedLine::DEFAULT_QUIET_MS + 100));
  EXPECT_EQ(rig->service1->performOperation(0), RESULT_OK);
  capture.stop();
  std::vector<std::string> failures;
  for (const std::string& line : testsupport::logMessagesWithLevel(capture.text())) {
    // Other lines may be printed while the store is full; only those about the failed send are
    // compared.
    if (line.find("Sending verification packet failed") != std::string::npos) failures.push_back(line);
  }
  // Three failures appear as the first line in full and then "(2 more)" for the rest. The lost
  // telemetry count below still has all three.
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "ERROR: Service1TelecommandVerification::sendVerificationReport: Sending "
                          "verification packet failed !",
                          "ERROR: Service1TelecommandVerification::sendVerificationReport: Sending "
                          "verification packet failed ! (2 more)"}));
  EXPECT_EQ(rig->errorReporter->lostTm, 3u);
  // Without this the filler would still occupy the TM store when the fixture makes its end-of-case
  // checks.
  for (StoreId h : held) rig->tmStore->deleteData(h);
}

}  // namespace

TEST_F(PusServicesTest, AcceptanceReportsWaitForRoomInTheVerificationQueue) {
  // Three times what a distributor moves in a cycle, and more than the verification queue and the
  // queue of service 17 can take.
  constexpr uint16_t COUNT = 30;
  for (uint16_t i = 0; i < COUNT; i++) {
    rig->sendTc(encodeTc(17, 1, {}, i));
  }
  // Three distributor cycles before the verification service runs: more acceptance reports
  // than its queue of 20 holds. The rest waits, and so do the telecommands behind them.
  for (int cycle = 0; cycle < 3; cycle++) {
    rig->ccsdsDistributor->performOperation(0);
    rig->pusDistributor->performOperation(0);
  }
  std::vector<TmView> tm;
  for (int cycle = 0; cycle < 12; cycle++) {
    // The consumers run before the producers: service 1 makes room for acceptance reports and
    // service 17 for telecommands, and the distributors then refill both. Twelve rounds leave
    // ample time for 30 telecommands at ten a cycle.
    rig->service1->performOperation(0);
    rig->funnel->performOperation(0);
    auto more = rig->drainGround();
    tm.insert(tm.end(), more.begin(), more.end());
    // Service 17 takes ten a cycle; what its queue cannot take waits in the distributor.
    rig->service17->performOperation(0);
    rig->ccsdsDistributor->performOperation(0);
    rig->pusDistributor->performOperation(0);
  }
  std::vector<uint16_t> acceptedOrder;
  // Bytes 2 and 3 are the sequence control. The mask removes the two sequence flags, so 0xC005
  // becomes 5.
  for (const TmView& v : select(tm, 1, 1)) acceptedOrder.push_back(be16(v.sourceData, 2) & 0x3FFF);
  for (uint16_t i = 0; i < COUNT; i++) {
    auto reports = verificationSubservices(tm, seqCtrlOf(i));
    // Exactly one: none would be a lost report, and two would mean that a waiting telecommand was
    // accepted again on the retry.
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 1), 1) << "telecommand " << i;
    EXPECT_EQ(std::count(reports.begin(), reports.end(), 7), 1) << "telecommand " << i;
    // If too few acceptances arrived, 0xFFFF stands in; it equals no count below 30, so the check
    // fails without reading past the end.
    EXPECT_EQ(acceptedOrder.size() > i ? acceptedOrder[i] : 0xFFFF, i);
  }
  // Neither the verification queue nor the service's queue of ten refuses one.
  EXPECT_TRUE(select(tm, 1, 2).empty());
}
