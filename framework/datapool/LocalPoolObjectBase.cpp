/*
 * Connects one pool variable to its owner's pool and runs its single reads and commits under the
 * pool mutex. The constructor looks up the owner, keeps its manager and mutex, and then registers
 * with the given set. A read or commit takes the lock and uses the resolved copy directly if it
 * can; otherwise it calls the derived class, which checks access and resolves the entry first. The
 * derived class must call bindValues in its constructor and departFromSet in its destructor.
 */
#include "framework/datapool/LocalPoolObjectBase.h"

#include <iomanip>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/PoolDataSetBase.h"

LocalPoolObjectBase::LocalPoolObjectBase(ObjectId poolOwner, LocalPoolId poolId, DataSetIF* dataSet,
                                         AccessMode setReadWriteMode)
    : localPoolId(poolId), readWriteMode(setReadWriteMode) {
  fastCopy = &copy;
  updatePassFlags();
  // This only warns. Construction goes on, but updatePassFlags has left the variable neither
  // readable nor writable for the direct path.
  if (poolId == NO_PARAMETER) {
    warningStream << "LocalPoolVar<T>::LocalPoolVar: 0 passed as pool ID, which is the "
                     "NO_PARAMETER value!"
                  << std::endl;
  }
  auto* hkOwner = ObjectManager::singleton()->findObjectAs<HasLocalDataPoolIF>(poolOwner);
  // Returning here also skips the registration, so the variable never joins the set. Its mutex
  // stays null and each later read or commit returns NO_POOL_MANAGER.
  if (hkOwner == nullptr) {
    errorStream << "LocalPoolVariable: The supplied pool owner 0x" << std::hex << poolOwner
                << std::dec << "  does not exist or does not implement the correct interface "
                << "HasLocalDataPoolIF" << std::endl;
    return;
  }
  AccessPoolManagerIF* accessor = hkOwner->getPoolAccessor();
  if (accessor != nullptr) {
    hkManager = accessor->getManager();
    mutex = accessor->getPoolMutex();
    concreteMutex = dynamic_cast<Mutex*>(mutex);
  }
  if (dataSet != nullptr) {
    // The set is remembered only after a successful registration, so a refused variable has
    // nothing to leave on destruction. Another kind of DataSetIF gives null here as well.
    if (dataSet->registerVariable(this) == RESULT_OK) {
      joinedSet = dynamic_cast<PoolDataSetBase*>(dataSet);
    }
  }
}

// This has to run in the destructor of the complete variable: commit may call the virtual
// commitUnguarded, whose override no longer exists once the base destructor runs. The commit comes
// before forgetVariable, and its result is ignored.
void LocalPoolObjectBase::departFromSet() {
  if (joinedSet == nullptr) {
    return;
  }
  if (joinedSet->isReadState()) {
    setDataValid(false);
    commit(LockWaitMode::WAIT_TIMEOUT, localpool::DEFAULT_LOCK_TIMEOUT_MS);
  }
  joinedSet->forgetVariable(this);
  joinedSet = nullptr;
}

void LocalPoolObjectBase::setAccessMode(AccessMode mode) {
  readWriteMode = mode;
  updatePassFlags();
}

void LocalPoolObjectBase::updatePassFlags() {
  // The set passes skip what the mode refuses and variables without a pool id.
  copy.readable = readWriteMode != AccessMode::WRITE_ONLY && localPoolId != NO_PARAMETER;
  copy.writable = readWriteMode != AccessMode::READ_ONLY && localPoolId != NO_PARAMETER;
  PoolCopy::changed();
}

ObjectId LocalPoolObjectBase::ownerObjectId() const {
  return hkManager != nullptr ? hkManager->getOwnerObjectId() : NO_OBJECT;
}

MutexIF* LocalPoolObjectBase::poolMutex() const { return mutex; }

void LocalPoolObjectBase::reportReadCommitError(const char* variableType, ReturnCode error,
                                                bool read, ObjectId objectId,
                                                LocalPoolId lpId) const {
  const char* type = variableType != nullptr ? variableType : "Unknown Type";
  const char* text = "Unknown error code";
  if (error == localpool::POOL_ENTRY_NOT_FOUND) {
    text = "Pool entry not found";
  } else if (error == localpool::POOL_ENTRY_TYPE_CONFLICT) {
    text = "Pool entry type conflict";
  } else if (error == PoolVariableIF::VARIABLE_WRONG_ACCESS_MODE) {
    text = "Pool variable wrong read-write mode";
  } else if (error == PoolVariableIF::VARIABLE_ENTRY_INVALID) {
    text = "Pool entry invalid";
  }
  // Hex output and the fill character stay set on a stream, so both are restored before the pool
  // id is printed in decimal.
  warningStream << type << ": " << (read ? "read" : "commit") << " call | " << text
                << " | Owner: 0x" << std::hex << std::setw(8) << std::setfill('0') << objectId
                << std::dec << std::setfill(' ') << " LPID: " << lpId << std::endl;
}

// The template body lives in this source file, and read and commit below are what instantiate it.
// A lock failure is returned before any value is touched.
template <bool READING>
ReturnCode LocalPoolObjectBase::underPoolLock(LockWaitMode mode, uint32_t timeoutMs) {
  if (mutex == nullptr) {
    return NO_POOL_MANAGER;
  }
  ReturnCode result = concreteMutex != nullptr ? concreteMutex->lock(mode, timeoutMs)
                                               : mutex->lock(mode, timeoutMs);
  if (result != RESULT_OK) {
    return result;
  }
  // A copy that is already resolved skips the virtual call and the entry lookup. A refused access
  // mode or a missing pool id fails this test too and takes the slower branch, where checkAccess
  // can report a wrong mode.
  if ((READING ? copy.readable : copy.writable) && copy.resolved()) {
    if constexpr (READING) {
      copy.read();
    } else {
      copy.commit();
    }
  } else {
    result = READING ? readUnguarded() : commitUnguarded();
  }
  if (concreteMutex != nullptr) {
    concreteMutex->unlock();
  } else {
    mutex->unlock();
  }
  return result;
}

ReturnCode LocalPoolObjectBase::read(LockWaitMode mode, uint32_t timeoutMs) {
  return underPoolLock<true>(mode, timeoutMs);
}

ReturnCode LocalPoolObjectBase::commit(LockWaitMode mode, uint32_t timeoutMs) {
  return underPoolLock<false>(mode, timeoutMs);
}

// The access mode is tested before the manager, so a wrong mode is reported even for a variable
// without a pool. Callers rely on the manager test because resolveEntry uses hkManager without
// checking it.
ReturnCode LocalPoolObjectBase::checkAccess(bool reading, const char* variableType) const {
  AccessMode refused = reading ? AccessMode::WRITE_ONLY : AccessMode::READ_ONLY;
  if (readWriteMode == refused) {
    reportReadCommitError(variableType, VARIABLE_WRONG_ACCESS_MODE, reading, ownerObjectId(),
                          localPoolId);
    return VARIABLE_WRONG_ACCESS_MODE;
  }
  if (hkManager == nullptr) {
    return NO_POOL_MANAGER;
  }
  return RESULT_OK;
}
