#include "framework/tmtc/verification/VerificationReporter.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/verification/PusVerificationMessage.h"

ObjectId VerificationReporter::DEFAULT_RECEIVER = objects::PUS_SERVICE_1_VERIFICATION;

VerificationReporter::VerificationReporter(ObjectId objectId, AcceptsVerifyMessageIF* receiver)
    : SystemObject(objectId) {
  if (receiver != nullptr) {
    acknowledgeQueue = receiver->getVerificationQueue();
  }
}

ReturnCode VerificationReporter::initialize() {
  if (acknowledgeQueue == NO_QUEUE) {
    auto* receiver =
        ObjectManager::singleton()->findObjectAs<AcceptsVerifyMessageIF>(DEFAULT_RECEIVER);
    if (receiver == nullptr) {
      errorStream << "Could not find a suitable verification message receiver. Please ensure "
                     "that it is set via the constructor or creating a global one with the ID "
                     "VerificationReporter::DEFAULT_RECEIVER"
                  << std::endl;
    } else {
      acknowledgeQueue = receiver->getVerificationQueue();
    }
  }
  return RESULT_OK;
}

ReturnCode VerificationReporter::sendSuccessReport(VerifSuccessParams params) {
  PusVerificationMessage message(params.reportId, params.ackFlags, params.tcPacketId,
                                 params.tcSeqCtrl, RESULT_OK, params.step);
  ReturnCode result = sendMessageToQueue(acknowledgeQueue, &message, NO_QUEUE, false);
  if (result != RESULT_OK) {
    errorStream << "VerificationReporter::sendSuccessReport: Error writing "
                << "to queue. Code: " << std::hex << result << std::dec << std::endl;
  }
  return result;
}

ReturnCode VerificationReporter::sendFailureReport(VerifFailureParams params) {
  PusVerificationMessage message(params.reportId, params.ackFlags, params.tcPacketId,
                                 params.tcSeqCtrl, params.errorCode, params.step,
                                 params.errorParam1, params.errorParam2);
  return sendMessageToQueue(acknowledgeQueue, &message, NO_QUEUE, false);
}
