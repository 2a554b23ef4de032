/*
 * Moves the values of a set of registered variables to and from their pool entries in one pass
 * under a single lock. A read takes the set from UNREAD to WAS_READ, and a commit takes it back.
 * Both passes run the prepared steps while the plan holds and otherwise go variable by variable,
 * which may also build a new plan. Registration changes drop the plan, because its steps are
 * matched to the variable array by index. Serialization walks the same array without taking the
 * lock or looking at the state.
 */
#include "framework/datapool/PoolDataSetBase.h"

#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/datapool/PoolCopy.h"

namespace {

using PassStep = PoolDataSetBase::PassStep;

// A planned pass, read or commit: the typed loop when every copy is one scalar of the same
// width, each copy's own step otherwise. In the typed loop each step is taken whole before
// anything is stored, since a store through a byte pointer could be a store to the steps.
template <bool READING>
void runSteps(const PassStep* steps, uint16_t count, uint8_t scalarBytes) {
  // The width picks an unsigned type, so with 4 a float and a uint32_t are both moved as plain
  // 32-bit patterns, and a commit compares bits rather than numbers. Width 0 matches no type: the
  // lambda is not called, false comes back and the loop below does the pass.
  const bool typed = PoolCopy::withScalarType(scalarBytes, [&](auto bits) {
    using U = decltype(bits);
    for (uint16_t i = 0; i < count; i++) {
      const PassStep step = steps[i];
      if constexpr (READING) {
        step.copy->readScalarFrom<U>(step.entryData, step.entryValid, step.value,
                                     step.copy->scalarReadCopy);
      } else {
        step.copy->commitScalarTo<U>(step.entryData, step.entryValid, step.value,
                                     step.copy->scalarReadCopy);
      }
    }
  });
  if (typed) return;
  for (uint16_t i = 0; i < count; i++) {
    if constexpr (READING) {
      steps[i].copy->read();
    } else {
      steps[i].copy->commit();
    }
  }
}

}  // namespace

PoolDataSetBase::PoolDataSetBase(PoolVariableIF** registeredVariablesArray, uint32_t maxFillCount)
    : registeredVariables(registeredVariablesArray), maxFillCount(maxFillCount) {}

ReturnCode PoolDataSetBase::registerVariable(PoolVariableIF* variable) {
  if (registeredVariables == nullptr) {
    return RESULT_FAILED;
  }
  // Between a read and its commit the variables must stay the same: one added then would be
  // committed without ever having been read.
  if (state != State::UNREAD) {
    errorStream << "DataSet::registerVariable: Call made in wrong position." << std::endl;
    return SET_REGISTER_WHILE_READ;
  }
  if (variable == nullptr) {
    errorStream << "DataSet::registerVariable: Pool variable is nullptr." << std::endl;
    return SET_NULL_VARIABLE;
  }
  // The count must also fit the 16-bit variable count.
  if (fillCount < maxFillCount && fillCount < UINT16_MAX) {
    registeredVariables[fillCount] = variable;
    fillCount++;
    // The old plan has no step for the new variable, while runSteps counts up to fillCount, so it
    // must not be used again.
    dropPlan();
    return RESULT_OK;
  }
  errorStream << "DataSet::registerVariable: DataSet is full." << std::endl;
  return SET_FULL;
}

void PoolDataSetBase::forgetVariable(PoolVariableIF* variable) {
  for (uint16_t i = 0; i < fillCount; i++) {
    if (registeredVariables[i] == variable) {
      // Closes the gap so that the order of the others, which is also the serialization order,
      // stays: removing A from A, B, C leaves B, C and a null third slot.
      for (uint16_t j = i; j + 1 < fillCount; j++) {
        registeredVariables[j] = registeredVariables[j + 1];
      }
      fillCount--;
      registeredVariables[fillCount] = nullptr;
      dropPlan();
      return;
    }
  }
}

// The base has no lock of its own and succeeds at once; a derived set overrides this pair or names
// a mutex through setPassMutex.
ReturnCode PoolDataSetBase::lockOwnerPool(LockWaitMode, uint32_t) { return RESULT_OK; }

ReturnCode PoolDataSetBase::unlockOwnerPool() { return RESULT_OK; }

ReturnCode PoolDataSetBase::read(LockWaitMode mode, uint32_t timeoutMs) {
  if (state != State::UNREAD) {
    return readInWrongState();
  }
  if (!passMayRun()) {
    return RESULT_FAILED;
  }
  ReturnCode lockResult = lockForPass(mode, timeoutMs);
  if (lockResult != RESULT_OK) {
    return lockResult;
  }
  ReturnCode result = RESULT_OK;
  if (planHolds(true)) {
    runSteps<true>(passSteps, fillCount, plan.scalarBytes);
  } else {
    result = readEachVariable();
  }
  // Set even when a variable failed to read, so a further read is refused until commit or
  // abandonRead returns the set to UNREAD.
  state = State::WAS_READ;
  unlockAfterPass();
  return result;
}

// Leaves the state alone, so the earlier read can still be committed.
ReturnCode PoolDataSetBase::readInWrongState() {
  warningStream << "PoolDataSetBase::read: Call made in wrong position. Don't forget to "
                   "commit member datasets!"
                << std::endl;
  return SET_ALREADY_READ;
}

ReturnCode PoolDataSetBase::readEachVariable() {
  bool failed = false;
  for (uint16_t i = 0; i < fillCount; i++) {
    PoolVariableIF* variable = registeredVariables[i];
    // A resolved copy reads without look-ups; the rest takes the variable's own path.
    PoolCopy* copy = variable->poolCopy();
    if (copy != nullptr && copy->readable && copy->resolved()) {
      copy->read();
      continue;
    }
    if (variable->getAccessMode() == AccessMode::WRITE_ONLY ||
        variable->getLocalPoolId() == NO_PARAMETER) {
      continue;
    }
    if (variable->readUnguarded() != RESULT_OK) {
      // One failure does not end the pass; the remaining variables are still read and the set
      // reports a single error at the end.
      failed = true;
    }
  }
  // Done after the loop, since a variable's own read may just have resolved its copy. The test is
  // planCurrent, not planHolds: a current plan that merely forbids reading would come out the same
  // if made again.
  if (!planCurrent()) {
    makePlan();
  }
  return failed ? SET_VARIABLE_READ_FAILED : RESULT_OK;
}

ReturnCode PoolDataSetBase::commit(LockWaitMode mode, uint32_t timeoutMs) {
  if (!passMayRun()) {
    // A refused or failed commit also ends the read, so the set has to be read again before
    // anything but write-only variables can be committed.
    state = State::UNREAD;
    return RESULT_FAILED;
  }
  if (state != State::WAS_READ) {
    return commitWithoutRead(mode, timeoutMs);
  }
  ReturnCode lockResult = lockForPass(mode, timeoutMs);
  if (lockResult != RESULT_OK) {
    state = State::UNREAD;
    return lockResult;
  }
  if (planHolds(false)) {
    runSteps<false>(passSteps, fillCount, plan.scalarBytes);
  } else {
    commitEachVariable();
  }
  state = State::UNREAD;
  unlockAfterPass();
  return RESULT_OK;
}

void PoolDataSetBase::commitEachVariable() {
  for (uint16_t i = 0; i < fillCount; i++) {
    PoolVariableIF* variable = registeredVariables[i];
    PoolCopy* copy = variable->poolCopy();
    // A read-only variable fails this test and is then skipped by its access mode below, so a set
    // with mixed modes still commits the rest.
    if (copy != nullptr && copy->writable && copy->resolved()) {
      copy->commit();
      continue;
    }
    if (variable->getAccessMode() == AccessMode::READ_ONLY ||
        variable->getLocalPoolId() == NO_PARAMETER) {
      continue;
    }
    variable->commitUnguarded();
  }
  if (!planCurrent()) {
    makePlan();
  }
}

// Fills passSteps and publishes the plan only at the very end. Any early return leaves the set
// without a plan, so the next pass takes the general loop and tries again.
void PoolDataSetBase::makePlan() {
  dropPlan();
  if (fillCount == 0 || passSteps == nullptr) {
    return;
  }
  // Read first: a copy that changes while the plan is made leaves a plan that does not hold.
  PassPlan made;
  made.made = true;
  made.copyChanges = PoolCopy::changes.load(std::memory_order_relaxed);
  made.reads = true;
  made.commits = true;
  const uint32_t* mapGeneration = nullptr;
  uint32_t generation = 0;
  for (uint16_t i = 0; i < fillCount; i++) {
    PoolCopy* copy = registeredVariables[i]->poolCopy();
    if (copy == nullptr || !copy->resolved()) {
      return;
    }
    if (i == 0) {
      mapGeneration = copy->mapGeneration;
      generation = copy->generation;
      made.scalarBytes = copy->scalarBytes;
    } else if (copy->mapGeneration != mapGeneration || copy->generation != generation) {
      return;
    }
    // A single variable that may not be read or written rules out that direction for the whole
    // plan; the other direction can still use it.
    made.reads = made.reads && copy->readable;
    made.commits = made.commits && copy->writable;
    // The typed loop needs one width and the inline read copy throughout: widths 4, 4, 4 give 4,
    // while 4, 4, 2 give 0 and each copy then runs its own step.
    if (copy->scalarBytes != made.scalarBytes || copy->readValue != copy->scalarReadCopy) {
      made.scalarBytes = 0;
    }
    passSteps[i] = {copy->value, copy->entryData, copy->entryValid, copy};
  }
  plan = made;
}

// Commits just the write-only variables, which need no earlier read. The first variable of another
// mode is logged and sets the error, yet write-only ones after it are still committed.
ReturnCode PoolDataSetBase::commitWithoutRead(LockWaitMode mode, uint32_t timeoutMs) {
  ReturnCode lockResult = lockForPass(mode, timeoutMs);
  if (lockResult != RESULT_OK) {
    state = State::UNREAD;
    return lockResult;
  }
  ReturnCode result = RESULT_OK;
  for (uint16_t i = 0; i < fillCount; i++) {
    PoolVariableIF* variable = registeredVariables[i];
    if (variable->getLocalPoolId() == NO_PARAMETER) {
      continue;
    }
    if (variable->getAccessMode() == AccessMode::WRITE_ONLY) {
      variable->commitUnguarded();
    } else if (result == RESULT_OK) {
      errorStream << "DataSet::commit(): commit-without-read call made with non write-only "
                     "variable."
                  << std::endl;
      result = SET_COMMIT_WITHOUT_READ;
    }
  }
  state = State::UNREAD;
  unlockAfterPass();
  return result;
}

// Variables follow each other in registration order through the same buffer and size pointers. The
// first error ends the walk, with the earlier variables already written.
ReturnCode PoolDataSetBase::serialize(uint8_t** buffer, size_t* size, size_t maxSize,
                                      ByteOrder order) const {
  if (fillCount == 0) {
    return RESULT_FAILED;
  }
  for (uint16_t i = 0; i < fillCount; i++) {
    ReturnCode result = registeredVariables[i]->serialize(buffer, size, maxSize, order);
    if (result != RESULT_OK) {
      return result;
    }
  }
  return RESULT_OK;
}

// An empty set gives 0 here, although serialize refuses it with RESULT_FAILED.
size_t PoolDataSetBase::serializedLength() const {
  size_t size = 0;
  for (uint16_t i = 0; i < fillCount; i++) {
    size += registeredVariables[i]->serializedLength();
  }
  return size;
}

ReturnCode PoolDataSetBase::deserialize(const uint8_t** buffer, size_t* size, ByteOrder order) {
  if (fillCount == 0) {
    return RESULT_FAILED;
  }
  for (uint16_t i = 0; i < fillCount; i++) {
    ReturnCode result = registeredVariables[i]->deserialize(buffer, size, order);
    if (result != RESULT_OK) {
      // Variables before the failing one keep their newly loaded values; nothing is rolled back.
      return result;
    }
  }
  return RESULT_OK;
}
