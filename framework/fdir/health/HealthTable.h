#pragma once

#include <map>

#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/health/HealthTableIF.h"

// The one process-wide map of object health. Every operation holds the table's mutex for its
// own run only.
class HealthTable : public HealthTableIF, public SystemObject {
 public:
  static constexpr uint32_t LOCK_TIMEOUT_MS = 20;

  explicit HealthTable(ObjectId objectId);
  ~HealthTable() override;

  HealthTable(const HealthTable&) = delete;
  HealthTable& operator=(const HealthTable&) = delete;

  bool hasHealthEntry(ObjectId object) override;
  void setHealthOf(ObjectId object, HealthState health) override;
  HealthState getHealthOf(ObjectId object) override;

  ReturnCode registerHealth(ObjectId object, HealthState initial = HEALTH_OK) override;
  ReturnCode removeHealthEntry(ObjectId object) override;
  size_t getDumpSize() override;
  void printAll(uint8_t* buffer, size_t maxSize) override;
  bool iterateEntries(HealthEntry* entry, bool reset = false) override;

 private:
  using HealthMap = std::map<ObjectId, HealthState>;

  MutexIF* mutex = nullptr;
  const LockWaitMode lockWaitMode = LockWaitMode::WAIT_TIMEOUT;
  const uint32_t lockTimeoutMs = LOCK_TIMEOUT_MS;
  HealthMap healthMap;
  HealthMap::iterator position = healthMap.end();
  // Cleared by a removal: the position may name the erased entry, so only a reset goes on.
  bool positionValid = false;
};
