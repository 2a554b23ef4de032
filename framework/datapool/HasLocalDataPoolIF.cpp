/*
 * Default behaviour for pool owners that override only what they need. Change notifications are
 * ignored and their snapshots released, while both access handles are the owner's own pool
 * manager.
 */
#include "framework/datapool/HasLocalDataPoolIF.h"

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/LocalDataPoolManager.h"

void HasLocalDataPoolIF::handleChangedDataset(Sid, StoreId, bool* clearMessage) {
  if (clearMessage != nullptr) {
    *clearMessage = true;
  }
}

void HasLocalDataPoolIF::handleVariableChange(GlobalPoolId, StoreId, bool* clearMessage) {
  if (clearMessage != nullptr) {
    *clearMessage = true;
  }
}

ProvidesDataPoolSubscriptionIF* HasLocalDataPoolIF::getSubscriptionHandle() {
  // The conversion to the base class needs the manager's full definition, hence its include here.
  return getPoolManager();
}

AccessPoolManagerIF* HasLocalDataPoolIF::getPoolAccessor() { return getPoolManager(); }

LocalPoolObjectBase* HasLocalDataPoolIF::getPoolObjectHandle(LocalPoolId) {
  warningStream << "HasLocalDataPoolIF::getPoolObjectHandle: Not overriden. Returning nullptr!"
                << std::endl;
  return nullptr;
}
