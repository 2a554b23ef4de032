/*
 * Runs a service cycle that takes telecommands from the request queue, passes each readable one to
 * handleRequest, reports the outcome and deletes the packet from the store, then calls
 * performService. A report that cannot be delivered is kept in heldReport and pauses reception
 * until it is out. initialize has to come first, since it fills in the queue, store and reporter
 * that the cycle uses; initializeTmHelpers builds on the same queue and its default target.
 */
#include "framework/tmtc/pus/PusServiceBase.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/tmtc/tmsending/TmReporter.h"

ObjectId PusServiceBase::defaultPacketSource = objects::PUS_PACKET_DISTRIBUTOR;
ObjectId PusServiceBase::defaultPacketDestination = objects::TM_FUNNEL;

PusServiceBase::PusServiceBase(PusServiceParams params)
    : SystemObject(params.objectId), psbParams(params) {}

PusServiceBase::~PusServiceBase() {
  // ownsQueue is set only where initialize creates the queue; a queue passed in through the
  // parameters is left to its provider.
  if (ownsQueue) {
    QueueFactory::singleton()->destroyMessageQueue(psbParams.reqQueue);
  }
}

QueueId PusServiceBase::getTcQueueId() const {
  // Without a queue in the parameters, this yields NO_QUEUE until initialize has created one.
  return psbParams.reqQueue != nullptr ? psbParams.reqQueue->getQueueId() : NO_QUEUE;
}

ReturnCode PusServiceBase::performOperation(uint8_t operationCode) {
  (void)operationCode;
  // A report the verification queue could not take goes first; until it is out, the
  // telecommands wait in the queue.
  if (psbParams.reqQueue != nullptr && heldReport.flush(psbParams.verifReporter)) {
    // The held check is repeated after each telecommand: if the third one's report is held, the
    // loop ends with three handled and the rest stay queued for a later cycle.
    for (uint8_t count = 0; count < PUS_SERVICE_MAX_RECEPTION && !heldReport.isHeld(); count++) {
      TmTcMessage message;
      ReturnCode status = psbParams.reqQueue->receiveMessage(&message);
      if (status == MessageQueueIF::QUEUE_EMPTY) {
        break;
      }
      if (status != RESULT_OK) {
        errorStream << "PusServiceBase::performOperation: Service "
                    << static_cast<unsigned>(psbParams.serviceId)
                    << ": Error receiving packet. Code: " << std::hex << status << std::dec
                    << std::endl;
        break;
      }
      handleTelecommand(message);
    }
  }
  // Periodic work runs even when a held report or a receive error has stopped reception.
  ReturnCode result = performService();
  if (result != RESULT_OK) {
    errorStream << "PusService " << static_cast<unsigned>(psbParams.serviceId)
                << ": performService returned with " << result << std::endl;
    // The service's own code appears only in the log; the caller sees RESULT_FAILED.
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

void PusServiceBase::handleTelecommand(const TmTcMessage& message) {
  StoreId id = message.getStoreId();
  StorageManagerIF* tcStore = psbParams.tcPool;
  VerificationReporterIF* reporter = psbParams.verifReporter;
  // A service whose initialisation failed still runs; without a store nothing can be read.
  ReturnCode result = ObjectManagerIF::OBJECT_MISSING;
  if (tcStore != nullptr) {
    result = loadTcPacket(*tcStore, id, currentPacket);
  }
  VerifFailureParams params;
  params.ackFlags = ecss::ACK_ALL;
  params.step = 0;
  if (result != RESULT_OK) {
    // A packet that could not be loaded never reaches handleRequest. Its identity is unknown, so
    // the report carries zeros for packet id and sequence control.
    params.reportId = START_FAILURE;
    params.tcPacketId = 0;
    params.tcSeqCtrl = 0;
  } else {
    // The result decides both the report type and its error code, so handleRequest must set
    // errorParameter1 and errorParameter2 before it returns a failure.
    result = handleRequest(currentPacket.getSubservice());
    params.reportId = result == RESULT_OK ? COMPLETION_SUCCESS : COMPLETION_FAILURE;
    params.tcPacketId = currentPacket.getPacketIdWord();
    params.tcSeqCtrl = currentPacket.getSeqCtrlWord();
  }
  params.errorCode = result;
  if (result != RESULT_OK) {
    params.errorParam1 = errorParameter1;
    params.errorParam2 = errorParameter2;
  }
  if (reporter != nullptr) {
    heldReport.send(reporter, params);
  }
  // Deletion comes after handling and reporting, and also covers packets that failed to load, so
  // that they do not fill up the store.
  if (tcStore != nullptr && id != INVALID_STORE_ID) {
    tcStore->deleteData(id);
  }
  // Cleared so that a later failure which sets no parameters does not report those of this
  // telecommand.
  errorParameter1 = 0;
  errorParameter2 = 0;
}

ReturnCode PusServiceBase::initialize() {
  ReturnCode result = SystemObject::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  ObjectManager* manager = ObjectManager::singleton();
  // The queue has to exist before the steps below: its default target is set next, and
  // registration hands out this service, whose getTcQueueId depends on it.
  if (psbParams.reqQueue == nullptr) {
    psbParams.reqQueue = QueueFactory::singleton()->newMessageQueue(
        PSB_DEFAULT_QUEUE_DEPTH, MessageQueueMessage::MAX_MESSAGE_SIZE);
    ownsQueue = true;
  }
  // Given and found collaborators are wired the same way.
  if (psbParams.tmReceiver == nullptr) {
    psbParams.tmReceiver = manager->findObjectAs<AcceptsTelemetryIF>(defaultPacketDestination);
  }
  if (psbParams.tmReceiver != nullptr) {
    psbParams.reqQueue->setDefaultTarget(psbParams.tmReceiver->getReportReceptionQueue(0));
  }
  if (psbParams.pusDistributor == nullptr) {
    psbParams.pusDistributor = manager->findObjectAs<PUSDistributorIF>(defaultPacketSource);
  }
  if (psbParams.pusDistributor != nullptr) {
    // A clash is printed by the distributor.
    psbParams.pusDistributor->registerService(this);
  }
  if (psbParams.tcPool == nullptr) {
    psbParams.tcPool = manager->findObjectAs<StorageManagerIF>(objects::TC_STORE);
    // A missing store or reporter fails initialisation only after the service may have been
    // registered, so telecommands can still arrive; handleTelecommand therefore checks both
    // pointers.
    if (psbParams.tcPool == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  if (psbParams.verifReporter == nullptr) {
    psbParams.verifReporter =
        manager->findObjectAs<VerificationReporterIF>(objects::VERIFICATION_REPORTER);
    if (psbParams.verifReporter == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
  }
  return RESULT_OK;
}

// Call this after initialize, which creates the queue and sets the default target copied here.
// Only a missing queue or TM store is an error; the error reporter and time stamper are optional.
ReturnCode PusServiceBase::initializeTmHelpers(TmQueueSender& sender, TmStoreWriter& writer) {
  if (psbParams.reqQueue == nullptr) {
    return ObjectManagerIF::OBJECT_MISSING;
  }
  ObjectManager* manager = ObjectManager::singleton();
  sender.setMsgQueue(*psbParams.reqQueue);
  sender.setDefaultDestination(psbParams.reqQueue->getDefaultTarget());
  if (psbParams.errReporter == nullptr) {
    psbParams.errReporter =
        manager->findObjectAs<InternalErrorReporterIF>(objects::INTERNAL_ERROR_REPORTER);
  }
  if (psbParams.errReporter != nullptr) {
    sender.setErrorReporter(*psbParams.errReporter);
  }
  writer.setApid(psbParams.apid);
  // A store already set on the writer is kept.
  if (writer.getTmStore() == nullptr) {
    auto* tmStore = manager->findObjectAs<StorageManagerIF>(objects::TM_STORE);
    if (tmStore == nullptr) {
      return ObjectManagerIF::OBJECT_MISSING;
    }
    writer.setTmStore(*tmStore);
  }
  if (psbParams.timeStamper == nullptr) {
    psbParams.timeStamper = manager->findObjectAs<TimeStamperIF>(objects::TIME_STAMPER);
  }
  if (psbParams.timeStamper != nullptr) {
    writer.setTimeStamper(*psbParams.timeStamper);
  }
  writer.disableCrcCalculation();
  return RESULT_OK;
}
