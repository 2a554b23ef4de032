/*
 * Binds a set of pool variables to the local data pool of one owner and turns the set into bytes
 * and back. The constructors fetch the pool's mutex and manager from the owner, and the lock and
 * unlock methods then work on that mutex. Serialisation runs through the registered variables in
 * order and, unless switched off, puts one validity bit per variable behind the values;
 * deserialisation expects the same order. Destruction must detach the remaining variables, because
 * each of them holds a pointer back to its set.
 */
#include "framework/datapool/LocalPoolDataSetBase.h"

#include <cstring>

#include "framework/core/globalfunctions/bitutility.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/HasLocalDataPoolIF.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/LocalPoolObjectBase.h"

// With a null owner the set keeps its default sid, no mutex and no periodic helper. passAllowed
// then refuses a pass as soon as a variable is registered.
LocalPoolDataSetBase::LocalPoolDataSetBase(HasLocalDataPoolIF* hkOwner, SetId setId,
                                           PoolVariableIF** registeredVariablesArray,
                                           uint32_t maxNumberOfVariables, bool periodicHandling)
    : PoolDataSetBase(registeredVariablesArray, maxNumberOfVariables) {
  if (hkOwner == nullptr) {
    errorStream << "LocalPoolDataSetBase::LocalPoolDataSetBase: Owner "
                << "invalid!" << std::endl;
    return;
  }
  AccessPoolManagerIF* accessor = hkOwner->getPoolAccessor();
  if (accessor != nullptr) {
    poolManager = accessor->getManager();
    mutexIfSingleDataCreator = accessor->getPoolMutex();
    // The cast gives null for another mutex kind, and the lock methods then fall back to the
    // interface pointer.
    concreteMutex = dynamic_cast<Mutex*>(mutexIfSingleDataCreator);
    setPassMutex(concreteMutex);
  }
  sid = Sid(hkOwner->getOwnerId(), setId);
  if (periodicHandling) {
    periodicHelper = new PeriodicHkHelper(this);
  }
}

// Unlike the other constructor this one prints nothing when the owner is missing, and it creates
// no periodic helper. The sid is stored in either case, so a view can still be identified without
// a pool.
LocalPoolDataSetBase::LocalPoolDataSetBase(Sid sid, PoolVariableIF** registeredVariablesArray,
                                           uint32_t maxNumberOfVariables)
    : PoolDataSetBase(registeredVariablesArray, maxNumberOfVariables) {
  auto* owner = ObjectManager::singleton()->findObjectAs<HasLocalDataPoolIF>(sid.objectId);
  if (owner != nullptr) {
    AccessPoolManagerIF* accessor = owner->getPoolAccessor();
    if (accessor != nullptr) {
      mutexIfSingleDataCreator = accessor->getPoolMutex();
      concreteMutex = dynamic_cast<Mutex*>(mutexIfSingleDataCreator);
      setPassMutex(concreteMutex);
      poolManager = accessor->getManager();
    }
  }
  this->sid = sid;
}

LocalPoolDataSetBase::~LocalPoolDataSetBase() {
  delete periodicHelper;
  periodicHelper = nullptr;
  teardown();
}

// A second call returns at once because the array pointer is null by then. That lets a derived set
// call this early and the base destructor call it again.
void LocalPoolDataSetBase::teardown() {
  if (registeredVariables == nullptr) {
    return;
  }
  // Member variables of derived sets are gone by now: each of them left the set in its own
  // destructor (and did this step itself). What is still registered still exists.
  if (state == State::WAS_READ) {
    // Validity is cleared before the commit, so a set abandoned between read and commit does not
    // leave its entries marked valid. The commit results are ignored, since a destructor has
    // nobody to report them to.
    for (uint16_t i = 0; i < fillCount; i++) {
      registeredVariables[i]->setDataValid(false);
      registeredVariables[i]->commit(LockWaitMode::WAIT_TIMEOUT,
                                     localpool::DEFAULT_LOCK_TIMEOUT_MS);
    }
    state = State::UNREAD;
  }
  // These variables outlive the set. Without leaveSet their own destructors would later call
  // departFromSet on a destroyed object.
  for (uint16_t i = 0; i < fillCount; i++) {
    auto* object = dynamic_cast<LocalPoolObjectBase*>(registeredVariables[i]);
    if (object != nullptr) {
      object->leaveSet();
    }
  }
  fillCount = 0;
  registeredVariables = nullptr;
}

// Only a registration that passes the other conditions is tested for the limit here; the rest goes
// to the base class for its own answer. With 255 variables the validity bits need (255 + 7) / 8 =
// 32 bytes, exactly MAX_VALIDITY_BYTES, while a count of 256 would wrap to 0 in the count byte.
ReturnCode LocalPoolDataSetBase::registerVariable(PoolVariableIF* variable) {
  // The validity bytes and the count byte of the pool-id list hold at most 255 variables.
  if (registeredVariables != nullptr && state == State::UNREAD && variable != nullptr &&
      fillCount >= 255) {
    errorStream << "DataSet::registerVariable: DataSet is full." << std::endl;
    return SET_FULL;
  }
  return PoolDataSetBase::registerVariable(variable);
}

bool LocalPoolDataSetBase::passAllowed() const {
  // Without the owner's mutex no variable may touch a pool; an empty set has nothing to touch.
  return mutexIfSingleDataCreator != nullptr || fillCount == 0;
}

// Without a mutex this reports success and locks nothing, so success alone does not prove that a
// pool is held; passAllowed covers that case.
ReturnCode LocalPoolDataSetBase::lockOwnerPool(LockWaitMode mode, uint32_t timeoutMs) {
  if (concreteMutex != nullptr) {
    return concreteMutex->lock(mode, timeoutMs);
  }
  if (mutexIfSingleDataCreator == nullptr) {
    return RESULT_OK;
  }
  return mutexIfSingleDataCreator->lock(mode, timeoutMs);
}

ReturnCode LocalPoolDataSetBase::unlockOwnerPool() {
  if (concreteMutex != nullptr) {
    return concreteMutex->unlock();
  }
  if (mutexIfSingleDataCreator == nullptr) {
    return RESULT_OK;
  }
  return mutexIfSingleDataCreator->unlock();
}

// The set's flag and the flags of its variables are independent. The serialised validity bits come
// from the variables, so changing only the set's flag does not alter them.
void LocalPoolDataSetBase::setDataValid(bool isValid, bool setEntriesRecursively) {
  if (setEntriesRecursively) {
    for (uint16_t i = 0; i < fillCount; i++) {
      registeredVariables[i]->setDataValid(isValid);
    }
  }
  valid = isValid;
}

void LocalPoolDataSetBase::setupPeriodicHelper(float collectionIntervalSeconds,
                                               uint32_t taskPeriodMs,
                                               uint8_t nonDiagIntervalFactor) {
  if (periodicHelper == nullptr) {
    return;
  }
  periodicHelper->setup(taskPeriodMs, nonDiagIntervalFactor, collectionIntervalSeconds);
}

ReturnCode LocalPoolDataSetBase::serialize(uint8_t** cursor, size_t* written, size_t maxSize,
                                           ByteOrder order) const {
  if (!withValidityBytes) {
    return PoolDataSetBase::serialize(cursor, written, maxSize, order);
  }
  // The capacity checks need a running total over all variables, so a local count stands in when
  // the caller passes none.
  size_t ownCount = 0;
  if (written == nullptr) {
    written = &ownCount;
  }
  uint8_t validity[MAX_VALIDITY_BYTES] = {};
  const size_t validityBytes = validityByteCount();
  for (uint16_t i = 0; i < fillCount; i++) {
    if (registeredVariables[i]->isDataValid()) {
      // Variable 9 of a set of ten gets bit position 1 in byte 1, as 9 / 8 = 1 and 9 % 8 = 1.
      // deserialize must use the same mapping.
      setBitInByte(&validity[i / 8], static_cast<uint8_t>(i % 8));
    }
    ReturnCode result = registeredVariables[i]->serialize(cursor, written, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
  }
  // Testing the total first keeps maxSize - *written from wrapping around. On this error the
  // values have already been written and the cursor has moved.
  if (*written > maxSize || validityBytes > maxSize - *written) {
    return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
  }
  std::memcpy(*cursor, validity, validityBytes);
  *cursor += validityBytes;
  *written += validityBytes;
  return RESULT_OK;
}

// This must grow in step with serialize: ten variables add (10 + 7) / 8 = 2 bytes.
size_t LocalPoolDataSetBase::serializedLength() const {
  size_t size = PoolDataSetBase::serializedLength();
  if (withValidityBytes) {
    size += validityByteCount();
  }
  return size;
}

// An empty set is refused when validity bytes are in use. A failure part way leaves the variables
// before it with new values, while the validity flags stay as they were, because they are set only
// after the whole input has proved long enough.
ReturnCode LocalPoolDataSetBase::deserialize(const uint8_t** cursor, size_t* remaining,
                                             ByteOrder order) {
  if (!withValidityBytes) {
    return PoolDataSetBase::deserialize(cursor, remaining, order);
  }
  if (fillCount == 0) {
    return RESULT_FAILED;
  }
  for (uint16_t i = 0; i < fillCount; i++) {
    ReturnCode result = registeredVariables[i]->deserialize(cursor, remaining, order);
    if (result != RESULT_OK) {
      return result;
    }
  }
  const size_t validityBytes = validityByteCount();
  if (*remaining < validityBytes) {
    return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
  }
  for (uint16_t i = 0; i < fillCount; i++) {
    bool bit = false;
    getBitInByte((*cursor)[i / 8], static_cast<uint8_t>(i % 8), &bit);
    registeredVariables[i]->setDataValid(bit);
  }
  *cursor += validityBytes;
  *remaining -= validityBytes;
  return RESULT_OK;
}

ReturnCode LocalPoolDataSetBase::serializeLocalPoolIds(uint8_t** cursor, size_t* written,
                                                       size_t maxSize, ByteOrder order,
                                                       bool serializeFillCount) const {
  size_t ownCount = 0;
  if (written == nullptr) {
    written = &ownCount;
  }
  if (serializeFillCount && *written < maxSize) {
    **cursor = static_cast<uint8_t>(fillCount);
    *cursor += 1;
    *written += 1;
  }
  for (uint16_t i = 0; i < fillCount; i++) {
    // The first test guards the unsigned subtraction in the second, as in serialize.
    if (*written > maxSize || maxSize - *written < sizeof(LocalPoolId)) {
      warningStream << "LocalPoolDataSetBase::serializeLocalPoolIds: "
                    << "Serialization error!" << std::endl;
      return SerializeIF::SERIALIZE_BUFFER_TOO_SHORT;
    }
    LocalPoolId id = registeredVariables[i]->getLocalPoolId();
    // BIG writes the most significant byte first on any host, so 0x01020304 becomes 01 02 03 04.
    // Otherwise the bytes go out as they lie in memory.
    if (order == ByteOrder::BIG) {
      (*cursor)[0] = static_cast<uint8_t>(id >> 24);
      (*cursor)[1] = static_cast<uint8_t>(id >> 16);
      (*cursor)[2] = static_cast<uint8_t>(id >> 8);
      (*cursor)[3] = static_cast<uint8_t>(id);
    } else {
      std::memcpy(*cursor, &id, sizeof(id));
    }
    *cursor += sizeof(id);
    *written += sizeof(id);
  }
  return RESULT_OK;
}

// Three variables with four-byte ids need 3 * 4 + 1 = 13 bytes with the count and 12 without.
size_t LocalPoolDataSetBase::localPoolIdsSize(bool serializeFillCount) const {
  return static_cast<size_t>(fillCount) * sizeof(LocalPoolId) + (serializeFillCount ? 1 : 0);
}
