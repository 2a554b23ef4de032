#include "mission/acs/AcsController.h"

#include <algorithm>

#include "framework/datapool/PoolReadHelper.h"
#include "mission/startup/objectIds.h"

namespace {

constexpr uint32_t LOCK_TIMEOUT_MS = 20;
constexpr float REPORT_INTERVAL_S = 5.0f;

// Copies one source's field vector under the source's own lock; a source whose read failed keeps
// its previous values in the controller's set.
template <typename View>
void copyField(View& view, LocalPoolVector<float, 3>& target) {
  PoolReadHelper read(&view, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (read.getReadResult() == RESULT_OK) {
    std::copy(std::begin(view.fieldStrengths.value), std::end(view.fieldStrengths.value),
              target.value);
  }
}

}  // namespace

AcsController::AcsController(ObjectId objectId)
    : ExtendedControllerBase(objectId, NO_OBJECT, 3),
      mgm0(objects::MGM_0_LIS3_HANDLER),
      mgm1(objects::MGM_1_RM3100_HANDLER),
      mgm2(objects::MGM_2_LIS3_HANDLER),
      mgm3(objects::MGM_3_RM3100_HANDLER),
      imtq(objects::IMTQ_HANDLER) {}

ReturnCode AcsController::validateModeCommand(Mode mode, Submode submode, uint32_t* msToReach) {
  (void)mode;
  (void)submode;
  (void)msToReach;
  return RESULT_OK;
}

// Nothing of its own: a message no helper took is answered with the base's rejection.
ReturnCode AcsController::handleOwnCommand(CommandMessage* message) {
  (void)message;
  return RESULT_FAILED;
}

void AcsController::runControlCycle() {
  switch (state) {
    case CycleState::INITIAL:
      startUpDelay.restart();
      state = CycleState::START_UP_DELAY;
      return;
    case CycleState::START_UP_DELAY:
      if (startUpDelay.isExpired()) {
        state = CycleState::COLLECTING;
      }
      return;
    case CycleState::COLLECTING:
      copySources();
      return;
  }
}

// One lock at a time: the own set's for its read and again for its commit, each source's inside
// its own read. Values only: the controller's entries keep the validity they were made with.
void AcsController::copySources() {
  PoolReadHelper own(&mgmData, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (own.getReadResult() != RESULT_OK) {
    return;
  }
  copyField(mgm0, mgmData.mgm0Lis3);
  copyField(mgm1, mgmData.mgm1Rm3100);
  copyField(mgm2, mgmData.mgm2Lis3);
  copyField(mgm3, mgmData.mgm3Rm3100);
  PoolReadHelper read(&imtq, LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS);
  if (read.getReadResult() == RESULT_OK) {
    std::copy(std::begin(imtq.mtmNanotesla.value), std::end(imtq.mtmNanotesla.value),
              mgmData.imtqRaw.value);
    mgmData.actuationCalStatus.value = imtq.coilActuationStatus.value;
  }
}

ReturnCode AcsController::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                     LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(acsctrl::MGM_0_LIS3_UT, &mgm0Entry);
  localDataPoolMap.emplace(acsctrl::MGM_1_RM3100_UT, &mgm1Entry);
  localDataPoolMap.emplace(acsctrl::MGM_2_LIS3_UT, &mgm2Entry);
  localDataPoolMap.emplace(acsctrl::MGM_3_RM3100_UT, &mgm3Entry);
  localDataPoolMap.emplace(acsctrl::MGM_IMTQ_CAL_NT, &imtqEntry);
  localDataPoolMap.emplace(acsctrl::MGM_IMTQ_CAL_ACT_STATUS, &actuationEntry);
  manager.subscribePeriodicReport({mgmData.getSetSid(), false, REPORT_INTERVAL_S, 0, false});
  return RESULT_OK;
}

LocalPoolDataSetBase* AcsController::getDataSetHandle(Sid sid) {
  return sid == mgmData.getSetSid() ? &mgmData : nullptr;
}
