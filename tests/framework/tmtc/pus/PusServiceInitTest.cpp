/*
 * Builds single PUS services with some or none of the objects they look up and checks what
 * initialize returns or prints. No collaborator is handed over by pointer: a PoolManager or
 * VerificationReporter declared in a test is found through its object id, so the locals of a test
 * decide how far initialisation gets. They stand before the service, which therefore is destroyed
 * first. Two tests go on after the failed initialisation, put a message into the telecommand queue
 * and run a cycle.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ObjectManagerIF.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/tmtc/pus/CommandingServiceBase.h"
#include "framework/tmtc/pus/Service17Test.h"
#include "framework/tmtc/pus/Service1TelecommandVerification.h"
#include "framework/tmtc/pus/Service5EventReporting.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

using testsupport::CaptureStdout;
using testsupport::logMessagesWithLevel;

// Services built alone, without the objects they need: initialisation says what is missing and
// a later cycle neither crashes nor touches what is not there.

namespace {

// Serves only to give the TC store id an owner; the tests here put no packet into it.
const PoolConfiguration SMALL_POOL{{10, 64}};

using testsupport::withoutPreambles;

// The smallest concrete commanding service. It names neither a packet source nor a destination,
// which is the condition under test, and its hooks return fixed codes because no telecommand is
// meant to get as far as a target.
class LoneCommandingService : public CommandingServiceBase {
 public:
  LoneCommandingService() : CommandingServiceBase(0x54000100, 101, 222, 2, 10) {}

 protected:
  ReturnCode isSubserviceValid(uint8_t) override { return RESULT_OK; }
  ReturnCode getTargetQueueAndObject(uint8_t, const uint8_t*, size_t, QueueId*,
                                     ObjectId*) override {
    return INVALID_TARGET;
  }
  ReturnCode buildCommandMessage(CommandMessage*, uint8_t, const uint8_t*, size_t, uint32_t*,
                                 ObjectId) override {
    return RESULT_FAILED;
  }
  ReturnCode handleReply(const CommandMessage*, CommandId, uint32_t*, CommandMessage*, ObjectId,
                         bool*) override {
    return RESULT_FAILED;
  }
};

TEST(PusServiceInit, ServiceOneWithoutFunnelSaysSo) {
  // No object with the funnel's id exists in this test, so the lookup in initialize has nothing to
  // find.
  Service1TelecommandVerification service(objects::PUS_SERVICE_1_VERIFICATION, 101, 1,
                                          objects::TM_FUNNEL, 20);
  CaptureStdout capture;
  EXPECT_EQ(service.initialize(), ObjectManagerIF::OBJECT_MISSING);
  capture.stop();
  // Longer than one stream buffer, so it leaves in two pieces.
  EXPECT_EQ(withoutPreambles(capture.text()),
            "Service1TelecommandVerification::initialize: Specified TM funnel invalid. "
            "Make sure it is set up and implements AcceptsTelemetryIF.\n");
  // The queue exists although initialize failed, so reporters can already be given its id.
  EXPECT_NE(service.getVerificationQueue(), NO_QUEUE);
}

TEST(PusServiceInit, ServiceWithoutTcStoreRunsWithoutTouchingIt) {
  Service17Test service(PusServiceParams(objects::PUS_SERVICE_17_TEST, 101, 17));
  // Unlike the commanding service below, this one has no queue until initialize runs. The queue
  // must then exist even though initialize fails, or the send below would have no destination.
  EXPECT_EQ(service.getTcQueueId(), NO_QUEUE);
  EXPECT_EQ(service.initialize(), ObjectManagerIF::OBJECT_MISSING);
  ASSERT_NE(service.getTcQueueId(), NO_QUEUE);
  // The store id refers to nothing, as there is no TC store. The cycle has to take the message and
  // still return RESULT_OK.
  TmTcMessage message(0x00010002);
  ASSERT_EQ(sendMessageToQueue(service.getTcQueueId(), &message), RESULT_OK);
  EXPECT_EQ(service.performOperation(0), RESULT_OK);
}

TEST(PusServiceInit, ServiceWithoutVerificationReporterFails) {
  // With the TC store present the lookup gets past the failure of the previous test, and the
  // absent reporter is what remains.
  PoolManager tcStore(objects::TC_STORE, SMALL_POOL);
  Service17Test service(PusServiceParams(objects::PUS_SERVICE_17_TEST, 101, 17));
  EXPECT_EQ(service.initialize(), ObjectManagerIF::OBJECT_MISSING);
}

TEST(PusServiceInit, EventServiceWithoutEventManagerFails) {
  PoolManager tcStore(objects::TC_STORE, SMALL_POOL);
  VerificationReporter reporter(objects::VERIFICATION_REPORTER);
  Service5EventReporting service(PusServiceParams(objects::PUS_SERVICE_5_EVENT_REPORTING, 101, 5),
                                 15, 45);
  // The store and the reporter are found, so the failure comes from the event manager. It is told
  // apart by its code: RESULT_FAILED here, OBJECT_MISSING for the other absences.
  EXPECT_EQ(service.initialize(), RESULT_FAILED);
}

TEST(PusServiceInit, TestServiceWithoutTmStoreFails) {
  // The same two objects as for the event service, but service 17 still returns OBJECT_MISSING,
  // since there is no TM store to build its replies in.
  PoolManager tcStore(objects::TC_STORE, SMALL_POOL);
  VerificationReporter reporter(objects::VERIFICATION_REPORTER);
  Service17Test service(PusServiceParams(objects::PUS_SERVICE_17_TEST, 101, 17));
  EXPECT_EQ(service.initialize(), ObjectManagerIF::OBJECT_MISSING);
}

TEST(PusServiceInit, CommandingServiceWithoutSourceOrDestinationSaysSo) {
  LoneCommandingService service;
  CaptureStdout capture;
  EXPECT_EQ(service.initialize(), ObjectManagerIF::OBJECT_MISSING);
  capture.stop();
  // The whole list is compared, so a second line at any level would fail the test as well.
  EXPECT_EQ(logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"ERROR: CommandingServiceBase::intialize: Packet source or "
                                      "packet destination invalid!"}));
  // Its queues exist from construction; a telecommand is dropped without a store to read.
  EXPECT_NE(service.getTcQueueId(), NO_QUEUE);
  EXPECT_NE(service.getCommandQueueId(), NO_QUEUE);
  TmTcMessage message(0x00010002);
  ASSERT_EQ(sendMessageToQueue(service.getTcQueueId(), &message), RESULT_OK);
  EXPECT_EQ(service.performOperation(0), RESULT_OK);
}

}  // namespace
