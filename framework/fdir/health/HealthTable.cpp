/*
 * Keeps one health state per object id in an ordered map, with the mutex taken anew in each
 * operation. An object has to be registered before setHealthOf can change its state. The map may
 * change between getDumpSize and printAll, so printAll works within the size it is given.
 * iterateEntries keeps its position in the table itself, so all callers share one walk.
 */
#include "framework/fdir/health/HealthTable.h"

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serviceinterface/ServiceInterface.h"

HealthTable::HealthTable(ObjectId objectId) : SystemObject(objectId) {
  mutex = MutexFactory::singleton()->newMutex();
}

HealthTable::~HealthTable() { MutexFactory::singleton()->destroyMutex(mutex); }

// A lock that cannot be taken leaves the map alone: readers get the default, writers change
// nothing and report failure where they can.

bool HealthTable::hasHealthEntry(ObjectId object) {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    return false;
  }
  return healthMap.contains(object);
}

void HealthTable::setHealthOf(ObjectId object, HealthState health) {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    return;
  }
  // find is used because operator[] would create an entry for an id that was never registered.
  auto entry = healthMap.find(object);
  if (entry != healthMap.end()) {
    entry->second = health;
  }
}

HealthState HealthTable::getHealthOf(ObjectId object) {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    return HEALTH_OK;
  }
  auto entry = healthMap.find(object);
  return entry == healthMap.end() ? HEALTH_OK : entry->second;
}

ReturnCode HealthTable::registerHealth(ObjectId object, HealthState initial) {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  return healthMap.emplace(object, initial).second ? RESULT_OK : RESULT_FAILED;
}

ReturnCode HealthTable::removeHealthEntry(ObjectId object) {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    return guard.result();
  }
  if (healthMap.erase(object) == 0) {
    return RESULT_FAILED;
  }
  // Removing any entry ends a walk in progress, not just removing the one the position names:
  // iterateEntries then returns true until it is called with reset.
  positionValid = false;
  position = healthMap.end();
  return RESULT_OK;
}

size_t HealthTable::getDumpSize() {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    return sizeof(uint16_t);
  }
  // Three entries need 2 + 3 * 5 = 17 bytes.
  return sizeof(uint16_t) + healthMap.size() * (sizeof(ObjectId) + sizeof(int8_t));
}

void HealthTable::printAll(uint8_t* buffer, size_t maxSize) {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    return;
  }
  size_t written = 0;
  // The count field holds at most 65535 entries; no more are written than it says.
  uint16_t count =
      healthMap.size() > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(healthMap.size());
  if (buffer == nullptr ||
      SerialCodec::serialize(&count, &buffer, &written, maxSize, ByteOrder::BIG) != RESULT_OK) {
    warningStream << "HealthTable::printAll: Serialization of health table failed" << std::endl;
    return;
  }
  uint16_t done = 0;
  for (const auto& [object, health] : healthMap) {
    // With 70000 entries the count is 65535, and the loop stops after that many of the lowest ids.
    if (done == count) {
      return;
    }
    int8_t state = health;
    if (SerialCodec::serializeFields(&buffer, &written, maxSize, ByteOrder::BIG, &object, &state) !=
        RESULT_OK) {
      return;
    }
    done++;
  }
}

bool HealthTable::iterateEntries(HealthEntry* entry, bool reset) {
  MutexGuard guard(mutex, lockWaitMode, lockTimeoutMs);
  if (guard.result() != RESULT_OK) {
    // Reported as the end of the walk, so that a caller looping until true stops instead of
    // reading an entry that was not written.
    return true;
  }
  if (reset) {
    position = healthMap.begin();
    positionValid = true;
  }
  // Insertion into a std::map leaves iterators valid, so registering an object does not disturb a
  // walk; the new entry is visited if its id sorts after those already passed.
  if (!positionValid || position == healthMap.end()) {
    return true;
  }
  // A null entry skips one element, as the position moves on all the same.
  if (entry != nullptr) {
    *entry = *position;
  }
  ++position;
  return false;
}
