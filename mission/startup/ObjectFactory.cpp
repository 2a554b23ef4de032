#include "mission/startup/ObjectFactory.h"

#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/internalerror/InternalErrorReporter.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/verification/VerificationReporter.h"

namespace {

// Sub-pools as number of elements x element size in bytes.
const PoolConfiguration TC_STORE_CONFIG{{300, 16}, {300, 32},  {200, 64},
                                        {200, 128}, {100, 1024}, {10, 2048}};
const PoolConfiguration TM_STORE_CONFIG{{300, 16}, {300, 32},  {100, 64},
                                        {100, 128}, {100, 1024}, {10, 2048}};
const PoolConfiguration IPC_STORE_CONFIG{{300, 16},  {200, 32}, {150, 64},   {150, 128},
                                         {100, 256}, {50, 512}, {50, 1024}, {10, 2048}};

}  // namespace

namespace {
constexpr uint16_t GROUND_APID = 101;
}

void ObjectFactory::setStatics() {
  VerificationReporter::DEFAULT_RECEIVER = objects::PUS_SERVICE_1_VERIFICATION;
  LocalDataPoolManager::defaultHkDestination = objects::PUS_SERVICE_3_HOUSEKEEPING;
}

void ObjectFactory::produceGenericObjects() {
  new EventManager(objects::EVENT_MANAGER);
  new InternalErrorReporter(objects::INTERNAL_ERROR_REPORTER, 5);
  new VerificationReporter(objects::VERIFICATION_REPORTER);
  new CdsShortTimeStamper(objects::TIME_STAMPER);
  new PoolManager(objects::TC_STORE, TC_STORE_CONFIG);
  new PoolManager(objects::TM_STORE, TM_STORE_CONFIG);
  new PoolManager(objects::IPC_STORE, IPC_STORE_CONFIG);
  auto* ccsdsDistributor =
      new CCSDSDistributor(GROUND_APID, objects::CCSDS_PACKET_DISTRIBUTOR);
  new PusDistributor(GROUND_APID, objects::PUS_PACKET_DISTRIBUTOR, ccsdsDistributor);
}

void produceObjects(void* /*args*/) {
  ObjectFactory::setStatics();
  ObjectFactory::produceGenericObjects();
}
