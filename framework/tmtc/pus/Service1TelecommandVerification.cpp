/*
 * Turns verification messages from other parts of the software into telemetry reports. Senders
 * post to the queue given by getVerificationQueue; performOperation empties it and passes each
 * message to sendVerificationReport, which builds a success or failure report. The same queue
 * object also sends the reports on to the funnel, so initialize must set its target before the
 * first cycle.
 */
#include "framework/tmtc/pus/Service1TelecommandVerification.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/pus/servicepackets/Service1Packets.h"
#include "framework/tmtc/tmtcservices/AcceptsTelemetryIF.h"

Service1TelecommandVerification::Service1TelecommandVerification(ObjectId objectId, uint16_t apid,
                                                                 uint8_t serviceId,
                                                                 ObjectId targetDestination,
                                                                 uint16_t messageQueueDepth)
    : SystemObject(objectId),
      apid(apid),
      serviceId(serviceId),
      targetDestination(targetDestination),
      storeHelper(apid),
      tmHelper(serviceId, storeHelper, tmQueueSender) {
  verifyQueue = QueueFactory::singleton()->newMessageQueue(messageQueueDepth,
                                                           MessageQueueMessage::MAX_MESSAGE_SIZE);
  // The service keeps its own counter of attempted reports.
  tmHelper.setIncrementCounterOnSuccess(false);
  // The TM funnel writes the CRC after numbering the packet.
  storeHelper.disableCrcCalculation();
}

Service1TelecommandVerification::~Service1TelecommandVerification() {
  // The constructor obtained the queue from the factory, so it goes back there.
  QueueFactory::singleton()->destroyMessageQueue(verifyQueue);
}

QueueId Service1TelecommandVerification::getVerificationQueue() {
  return verifyQueue->getQueueId();
}

namespace {

void printSendFailed(uint32_t more) {
  errorStream << "Service1TelecommandVerification::sendVerificationReport: "
                 "Sending verification packet failed !";
  errorStream << RepeatedLine::countSuffix(more) << std::endl;
}

}  // namespace

// Runs until the queue is empty, which is the normal end. A receive error or a failed report ends
// the call early; messages still queued wait for the next call, but the one that failed has
// already been taken out.
ReturnCode Service1TelecommandVerification::performOperation(uint8_t operationCode) {
  (void)operationCode;
  sendFailedLine.settle(printSendFailed);
  for (;;) {
    PusVerificationMessage message;
    ReturnCode status = verifyQueue->receiveMessage(&message);
    if (status == MessageQueueIF::QUEUE_EMPTY) {
      return RESULT_OK;
    }
    if (status != RESULT_OK) {
      return status;
    }
    status = sendVerificationReport(message);
    if (status != RESULT_OK) {
      return status;
    }
  }
}

ReturnCode Service1TelecommandVerification::sendVerificationReport(
    const PusVerificationMessage& message) {
  const uint8_t reportId = message.getReportId();
  // Refused before the counter is touched, so an invalid id leaves no gap in the numbering.
  if (reportId < ACCEPTANCE_SUCCESS || reportId > COMPLETION_FAILURE) {
    errorStream << "Service1TelecommandVerification::sendVerificationReport: Invalid report ID "
                << static_cast<unsigned>(reportId) << " detected" << std::endl;
    return RESULT_FAILED;
  }
  tmHelper.setMessageTypeCounter(packetSubCounter);
  // Counted before the outcome is known, so a report that fails to go out still uses up its number
  // and shows as a gap.
  packetSubCounter++;
  ReturnCode result;
  // Odd ids are successes and even ids failures: 3 builds a SuccessReport, 4 a FailureReport.
  if (reportId % 2 == 1) {
    SuccessReport report(message);
    tmHelper.prepareReport(reportId, report);
    result = tmHelper.storeAndSend();
  } else {
    FailureReport report(message);
    tmHelper.prepareReport(reportId, report);
    result = tmHelper.storeAndSend();
  }
  if (result != RESULT_OK) {
    sendFailedLine.occurred(printSendFailed);
  }
  return result;
}

// Looks up the funnel, the TM store and the time stamper, and stops at the first one missing.
ReturnCode Service1TelecommandVerification::initialize() {
  ObjectManager* manager = ObjectManager::singleton();
  auto* funnel = manager->findObjectAs<AcceptsTelemetryIF>(targetDestination);
  if (funnel == nullptr) {
    errorStream << "Service1TelecommandVerification::initialize: Specified TM funnel invalid. "
                   "Make sure it is set up and implements AcceptsTelemetryIF."
                << std::endl;
    return ObjectManagerIF::OBJECT_MISSING;
  }
  // Reports are sent without naming a receiver, so the funnel's queue becomes the default target.
  verifyQueue->setDefaultTarget(funnel->getReportReceptionQueue(0));
  tmQueueSender.setMsgQueue(*verifyQueue);
  tmStore = manager->findObjectAs<StorageManagerIF>(objects::TM_STORE);
  if (tmStore == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  storeHelper.setTmStore(*tmStore);
  timeStamper = manager->findObjectAs<TimeStamperIF>(objects::TIME_STAMPER);
  if (timeStamper == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  storeHelper.setTimeStamper(*timeStamper);
  // The error reporter is optional: without it the service still starts.
  errReporter = manager->findObjectAs<InternalErrorReporterIF>(objects::INTERNAL_ERROR_REPORTER);
  if (errReporter != nullptr) {
    tmQueueSender.setErrorReporter(*errReporter);
  }
  return RESULT_OK;
}
