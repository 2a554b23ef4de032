#include "mission/payload/PlocSupvHelper.h"

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/SdCardManager.h"

PlocSupvHelper::PlocSupvHelper(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode PlocSupvHelper::initialize() {
  sdcMan = SdCardManager::singleton();
  if (sdcMan == nullptr) {
    warningStream << "PlocSupvHelper::initialize: Invalid SD Card Manager" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode PlocSupvHelper::initialize(UartComIF* uartComIF_) {
  if (uartComIF_ == nullptr) {
    warningStream << "PlocSupvHelper::initialize: Provided invalid uart com if" << std::endl;
    return RESULT_FAILED;
  }
  uartComIF = uartComIF_;
  return RESULT_OK;
}

void PlocSupvHelper::setComCookie(CookieIF* cookie) {
  comCookie = dynamic_cast<UartCookie*>(cookie);
}

ReturnCode PlocSupvHelper::performOperation(uint8_t /*operationCode*/) {
  for (;;) {
    semaphore.acquire();
    runJob();
  }
}

void PlocSupvHelper::runJob() {
  switch (job.load()) {
    case Job::IDLE:
      break;
    default:
      debugStream << "PlocSupvHelper::performOperation: Invalid state" << std::endl;
      break;
  }
  job = Job::IDLE;
}
