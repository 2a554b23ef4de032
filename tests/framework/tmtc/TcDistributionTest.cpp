/*
 * Checks the way of a telecommand from the TC store through two distributors to a service. Only a
 * store id travels in the messages: the CCSDS distributor chooses a receiver by APID, the PUS
 * distributor checks the packet, picks the service by its number and has the result reported to
 * the service 1 sink. A delivered element stays in the store for its service, a rejected or
 * dropped one is freed, which the tests follow by counting used elements. No distributor has a
 * thread here; the tests move telecommands on by calling performOperation().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"
#include "framework/tmtc/tcdistribution/CcsdsPacketChecker.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/tcdistribution/tcdistributionDefinitions.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/TmTcTestEnvironment.h"

using namespace testsupport;

namespace {

constexpr ObjectId SERVICE_17 = 0x53000017;
constexpr ObjectId SERVICE_8 = 0x53000008;
constexpr ObjectId OTHER_APID_RECEIVER = 0x44000001;

// The two distributors as the start-up builds them, with real stores, queues and reporter, a
// service 1 stand-in and two services.
class Distribution : public ::testing::Test {
 protected:
  // The PUS distributor is given the CCSDS one, so that must exist first. Initialisation fails
  // when a store, packet source or reporter is missing, so everything is built before it, and the
  // services are registered after it.
  void SetUp() override {
    tcStore = std::make_unique<CountedStore>(objects::TC_STORE, tcStoreLayout());
    ccsds = std::make_unique<CCSDSDistributor>(101, objects::CCSDS_PACKET_DISTRIBUTOR);
    pus = std::make_unique<PusDistributor>(101, objects::PUS_PACKET_DISTRIBUTOR, ccsds.get());
    reporter = std::make_unique<VerificationReporter>(objects::VERIFICATION_REPORTER);
    service17 = std::make_unique<TcSink>(SERVICE_17, 17);
    service8 = std::make_unique<TcSink>(SERVICE_8, 8, 1);
    initializeObjects();
    ASSERT_EQ(pus->registerService(service17.get()), RESULT_OK);
    ASSERT_EQ(pus->registerService(service8.get()), RESULT_OK);
  }

  // Puts the bytes in the TC store and announces them to a distributor's queue.
  StoreId announce(const Bytes& bytes, QueueId to) {
    StoreId id = storeBytes(*tcStore, bytes);
    TmTcMessage message(id);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function returns an
    // id.
    EXPECT_EQ(sendMessageToQueue(to, &message), RESULT_OK);
    return id;
  }
  StoreId uplink(const Bytes& bytes) { return announce(bytes, ccsds->getTcQueueId()); }

  void runDist() {
    // CCSDS first: what it forwards is in the PUS queue when that distributor runs, so one call
    // takes a telecommand all the way. Only this result is checked; what the PUS distributor did
    // shows in reports and queues.
    EXPECT_EQ(ccsds->performOperation(0), RESULT_OK);
    pus->performOperation(0);
  }

  CountingErrorReporter errorReporter;
  VerificationSink service1;
  std::unique_ptr<CountedStore> tcStore;
  std::unique_ptr<CCSDSDistributor> ccsds;
  std::unique_ptr<PusDistributor> pus;
  std::unique_ptr<VerificationReporter> reporter;
  std::unique_ptr<TcSink> service17;
  std::unique_ptr<TcSink> service8;
};

}  // namespace

TEST_F(Distribution, GoodTelecommandReachesItsServiceWithOneAcceptanceSuccess) {
  TcFields f;
  f.service = 17;
  f.subservice = 1;
  f.seqCount = 0x123;
  f.ackFlags = 0x1;
  Bytes tc = encodeTc(f);
  StoreId id = uplink(tc);
  runDist();
  EXPECT_EQ(service17->drain(), std::vector<StoreId>{id});
  auto reports = service1.drain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].getReportId(), 1);
  EXPECT_EQ(reports[0].getAckFlags(), 0xF) << "acceptance reports always carry 0xF";
  EXPECT_EQ(reports[0].getTcPacketId(), 0x1865);
  // Sequence flags 3 on top of the count: 0xC000 + 0x123 = 0xC123.
  EXPECT_EQ(reports[0].getTcSequenceControl(), 0xC123);
  EXPECT_EQ(reports[0].getStep(), 0);
  EXPECT_EQ(reports[0].getErrorCode(), 0);
  // The element now belongs to the service.
  EXPECT_EQ(readBytes(*tcStore, id), tc);
  EXPECT_EQ(tcStore->usedElements(), 1u);
}

TEST_F(Distribution, SeveralTelecommandsInOneCycleKeepTheirOrder) {
  StoreId a = uplink(encodeTc(17, 1, {}, 1));
  StoreId b = uplink(encodeTc(8, 128, {0, 0, 0, 1, 0, 0, 0, 2}, 2));
  StoreId c = uplink(encodeTc(17, 1, {}, 3));
  // One cycle handles all three waiting messages, not one per call. The reports come in the order
  // of arrival, across both services.
  runDist();
  EXPECT_EQ(service17->drain(), (std::vector<StoreId>{a, c}));
  EXPECT_EQ(service8->drain(), std::vector<StoreId>{b});
  auto reports = service1.drain();
  ASSERT_EQ(reports.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(reports[i].getReportId(), 1);
    EXPECT_EQ(reports[i].getTcSequenceControl() & 0x3FFF, i + 1);
  }
}

// All cases run on one fixture, so an element left behind or a surplus report would also disturb
// the next case. The counting of repeated log lines goes on from case to case too, which makes
// their order matter.
TEST_F(Distribution, EveryRejectionGivesOneAcceptanceFailureAndFreesTheTelecommand) {
  struct Case {
    const char* name;
    TcFields fields;
    ReturnCode code;
    const char* logLine;
  };
  auto fields = [](auto change) {
    TcFields f;
    change(f);
    return f;
  };
  std::vector<Case> cases = {
      {"CRC corrupted", fields([](TcFields& f) { f.corruptCrc = true; }),
       tcdistrib::INCORRECT_CHECKSUM,
       "WARNING: PUSDistributor::handlePacket: Packet format invalid, checksum error"},
      {"PUS version 1", fields([](TcFields& f) { f.pusVersion = 1; }),
       tcdistrib::INVALID_PUS_VERSION,
       "WARNING: PUSDistributor::handlePacket: Packet format invalid, unnamed error"},
      {"wrong APID, routed by default", fields([](TcFields& f) { f.apid = 102; }),
       tcdistrib::ILLEGAL_APID,
       "WARNING: PUSDistributor::handlePacket: Packet format invalid, illegal APID error"},
      {"no secondary header", fields([](TcFields& f) { f.secondaryHeader = false; }),
       tcdistrib::INVALID_SECONDARY_HEADER_FIELD,
       "WARNING: PUSDistributor::handlePacket: Packet format invalid, invalid secondary header "
       "field error"},
      {"unknown service", fields([](TcFields& f) { f.service = 99; }),
       tcdistrib::DESTINATION_NOT_FOUND,
       "DEBUG: PUSDistributor::handlePacket: Destination not found"},
      {"bad CRC and unknown service", fields([](TcFields& f) {
         // With both faults the checksum warning is logged, but the failure report carries the
         // missing destination as its code.
         f.service = 99;
         f.corruptCrc = true;
       }),
       // The unknown service's line came for the case before: this one is only counted.
       tcdistrib::DESTINATION_NOT_FOUND,
       "WARNING: PUSDistributor::handlePacket: Packet format invalid, checksum error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes tc = encodeTc(c.fields);
    CaptureStdout capture;
    uplink(tc);
    runDist();
    capture.stop();
    auto lines = logMessagesWithLevel(capture.text());
    // Looks for the line among others, as the output of a case may hold more than its own line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.logLine), lines.end())
        << ::testing::PrintToString(lines);
    auto reports = service1.drain();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].getReportId(), 2);
    EXPECT_EQ(reports[0].getErrorCode(), c.code);
    // The top three bits are the version and are not reported: APID 102 gives 0x1866, a packet
    // without secondary header 0x1065.
    EXPECT_EQ(reports[0].getTcPacketId(), be16(tc, 0) & 0x1FFF);
    EXPECT_EQ(reports[0].getTcSequenceControl(), be16(tc, 2));
    EXPECT_EQ(reports[0].getErrorParameter1(), 0u);
    EXPECT_EQ(reports[0].getErrorParameter2(), 0u);
    EXPECT_TRUE(service17->drain().empty());
    EXPECT_EQ(tcStore->usedElements(), 0u);
  }
}

// A burst of telecommands for an unknown service prints its line once, then the count.
TEST_F(Distribution, UnknownServiceBurstPrintsOneLineAndItsCount) {
  CaptureStdout capture;
  for (uint16_t seq = 0; seq < 5; seq++) {
    uplink(encodeTc(99, 1, {}, seq));
    runDist();
  }
  // Only the log is thinned out: each of the five telecommands still gets its own report.
  EXPECT_EQ(service1.drain().size(), 5u);
  std::this_thread::sleep_for(std::chrono::milliseconds(RepeatedLine::DEFAULT_QUIET_MS + 100));
  // Both queues are empty now; this cycle only gives the distributor the chance to notice the
  // quiet and print the count. The first line plus 4 more makes the 5 telecommands.
  runDist();
  capture.stop();
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"DEBUG: PUSDistributor::handlePacket: Destination not found",
                                      "DEBUG: PUSDistributor::handlePacket: Destination not found "
                                      "(4 more)"}));
}

TEST(CcsdsCheck, VersionIsReadFromThePacket) {
  CcsdsPacketChecker checker(1);
  // Runs through all eight values of the three version bits. The reader's identification word has
  // these bits masked out, so the checker has to take them from the raw bytes.
  for (uint8_t version = 0; version < 8; version++) {
    TcFields fields;
    fields.ccsdsVersion = version;
    Bytes tc = encodeTc(fields);
    SpacePacketReader reader(tc.data(), tc.size());
    EXPECT_EQ(checker.checkPacket(reader, tc.size()),
              version == 0 ? RESULT_OK : tcdistrib::INVALID_PACKET_VERSION)
        << hexText(tc);
  }
  Bytes tm = encodeTm(TmFields{});
  SpacePacketReader tmReader(tm.data(), tm.size());
  EXPECT_EQ(checker.checkPacket(tmReader, tm.size()), tcdistrib::INVALID_PACKET_TYPE);
  Bytes ping = encodeTc(17, 1);
  SpacePacketReader reader(ping.data(), ping.size());
  EXPECT_EQ(checker.checkPacket(reader, ping.size() + 1), tcdistrib::INCOMPLETE_PACKET);
}

TEST_F(Distribution, UnparsableTelecommandsNeverReachAService) {
  // Given straight to the PUS distributor: the CCSDS layer would drop these silently.
  TcFields shortLen;
  // A length field of 4 announces 4 + 7 = 11 bytes, and the element is cut to just that. The
  // lengths agree, but 11 is below the 13 bytes that a telecommand without application data takes
  // here.
  shortLen.dataLengthOverride = 4;
  Bytes tooShort = encodeTc(shortLen);
  tooShort.resize(4 + 7);
  Bytes headerLess = {0x18, 0x65, 0xC0};
  for (const Bytes& bytes : {tooShort, headerLess}) {
    SCOPED_TRACE(hexText(bytes));
    announce(bytes, pus->getTcQueueId());
    pus->performOperation(0);
    auto reports = service1.drain();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].getReportId(), 2);
    EXPECT_EQ(reports[0].getErrorCode(), tcdistrib::TC_PACKET_INVALID);
    EXPECT_TRUE(service17->drain().empty());
    EXPECT_EQ(tcStore->usedElements(), 0u);
  }
  // The header-less one carries no identification read from beyond the element.
  announce(headerLess, pus->getTcQueueId());
  pus->performOperation(0);
  auto reports = service1.drain();
  ASSERT_EQ(reports.size(), 1u);
  // The bytes 18 65 are in the element, but without a whole 6-byte header they are not taken as
  // identification.
  EXPECT_EQ(reports[0].getTcPacketId(), 0);
}

TEST_F(Distribution, StoreIdWithoutDataIsRejectedWithoutReadingIt) {
  // The store is still empty, so this id leads to no data. The failure is reported all the same,
  // with an identification of 0, as there is no header to take it from.
  TmTcMessage message(storeid::make(0, 5));
  ASSERT_EQ(sendMessageToQueue(pus->getTcQueueId(), &message), RESULT_OK);
  CaptureStdout capture;
  pus->performOperation(0);
  auto reports = service1.drain();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].getReportId(), 2);
  EXPECT_EQ(reports[0].getErrorCode(), RESULT_FAILED);
  EXPECT_EQ(reports[0].getTcPacketId(), 0);
}

TEST_F(Distribution, CcsdsLayerDropsWhatDoesNotFitItsElementSilently) {
  Bytes tc = encodeTc(17, 1, {1, 2, 3});
  Bytes longer = tc;
  longer.push_back(0);  // e.g. a released scheduled TC with bytes behind the packet
  Bytes shorter(tc.begin(), tc.end() - 1);
  Bytes telemetry = encodeTm(TmFields{});
  // The announced 16 bytes must match the element exactly: 17 and 15 are both dropped. Telemetry
  // has the wrong packet type, and two bytes are no full header. In contrast to rejections by the
  // PUS distributor, none of them gives a report.
  for (const Bytes& bytes : {longer, shorter, telemetry, Bytes{0x18, 0x65}}) {
    SCOPED_TRACE(hexText(bytes));
    uplink(bytes);
    runDist();
    EXPECT_TRUE(service1.drain().empty());
    EXPECT_TRUE(service17->drain().empty());
    EXPECT_EQ(tcStore->usedElements(), 0u);
  }
}

TEST_F(Distribution, OtherApidsGoToTheirReceiverOrTheDefault) {
  TcSink other(OTHER_APID_RECEIVER, 0);
  // An APID has one receiver: the second registration fails and leaves the first in place, as the
  // delivery below shows.
  ASSERT_EQ(ccsds->registerApplication(0x42, other.getTcQueueId()), RESULT_OK);
  EXPECT_EQ(ccsds->registerApplication(0x42, service17->getTcQueueId()), RESULT_FAILED);
  EXPECT_EQ(ccsds->registerApplication(pus.get()), RESULT_FAILED) << "APID 101 is taken";
  TcFields f;
  f.apid = 0x42;
  StoreId id = uplink(encodeTc(f));
  ASSERT_EQ(ccsds->performOperation(0), RESULT_OK);
  EXPECT_EQ(other.drain(), std::vector<StoreId>{id});
}

// Service 8's queue holds one message: the distributor keeps the next telecommand, unreported,
// and offers it again each cycle, before any later one, until the service took the one before.
TEST_F(Distribution, FullServiceQueueKeepsTelecommandsAndResendsThemInOrder) {
  std::vector<StoreId> sent;
  std::vector<uint16_t> sequences{1, 2, 3, 4};
  for (uint16_t seq : sequences) sent.push_back(uplink(encodeTc(8, 128, {}, seq)));
  // A telecommand for another service waits behind them: the order is the ground's.
  StoreId ping = uplink(encodeTc(17, 1, {}, 5));
  std::vector<StoreId> taken;
  std::vector<uint16_t> accepted;
  // Each drain frees the single place in the queue, so the four telecommands need four cycles; the
  // two to spare would show one that arrives twice.
  for (int cycle = 0; cycle < 6; cycle++) {
    runDist();
    // This second run meets a queue that is still full: the waiting telecommand must be neither
    // refused nor reported.
    runDist();
    for (StoreId id : service8->drain()) taken.push_back(id);
    for (const auto& report : service1.drain()) {
      EXPECT_EQ(report.getReportId(), 1) << "no telecommand may be refused";
      accepted.push_back(report.getTcSequenceControl() & 0x3FFF);
    }
  }
  EXPECT_EQ(taken, sent);
  EXPECT_EQ(accepted, (std::vector<uint16_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(service17->drain(), std::vector<StoreId>{ping});
  // Four for service 8 and the ping: the test took the ids but deleted none of the elements.
  EXPECT_EQ(tcStore->usedElements(), 5u);
}

TEST_F(Distribution, SecondServiceOfATypeIsRefused) {
  TcSink again(0x53000117, 17);
  CaptureStdout capture;
  EXPECT_EQ(pus->registerService(&again), tcdistrib::SERVICE_ID_ALREADY_EXISTS);
  capture.stop();
  auto lines = logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: PUSDistributor::registerService: Service ID already exists in map");
  StoreId id = uplink(encodeTc(17, 1));
  runDist();
  EXPECT_EQ(service17->drain(), std::vector<StoreId>{id});
  EXPECT_TRUE(again.drain().empty());
}

TEST_F(Distribution, EmptyQueuesAreNoError) {
  EXPECT_EQ(ccsds->performOperation(0), RESULT_OK);
  EXPECT_EQ(pus->performOperation(0), RESULT_OK);
  EXPECT_TRUE(service1.drain().empty());
}

// The store is created only after the first two failures, so those come from its absence, and the
// later two from the missing source and the missing reporter. Of the four, only the CCSDS
// distributor's failure and the missing source are logged; the others show in the return value
// alone.
TEST(DistributionInit, MissingPiecesFailInitialisation) {
  CaptureStdout capture;
  CCSDSDistributor ccsds(101, objects::CCSDS_PACKET_DISTRIBUTOR);
  EXPECT_EQ(ccsds.initialize(), RESULT_FAILED);
  PusDistributor noStore(101, objects::PUS_PACKET_DISTRIBUTOR, &ccsds);
  EXPECT_EQ(noStore.initialize(), ObjectManagerIF::OBJECT_MISSING);
  CountedStore tcStore(objects::TC_STORE, tcStoreLayout());
  PusDistributor noSource(101, 0x50000201, nullptr);
  EXPECT_EQ(noSource.initialize(), ObjectManagerIF::OBJECT_MISSING);
  PusDistributor noReporter(101, 0x50000202, &ccsds);
  EXPECT_EQ(noReporter.initialize(), ObjectManagerIF::OBJECT_MISSING);
  capture.stop();
  auto lines = logMessagesWithLevel(capture.text());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "ERROR: CCSDSDistributor::initialize: Could not initialize TC store!",
                       "ERROR: PUSDistributor::initialize: Packet source invalid",
                       "ERROR:  Make sure it exists and implements CCSDSDistributorIF!"}));
}
