/*
 * Gives the store tests a reporter that registers itself as the internal error reporter and counts
 * full stores, together with sub-pool layouts written as {number of elements, element size}. Pools
 * find the reporter through its object id, so a test only has to keep an instance alive.
 */
#pragma once

#include <atomic>

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolConfiguration.h"

namespace storetest {

// Stands in for the internal error reporter: counts what the stores report.
class CountingReporter : public SystemObject, public InternalErrorReporterIF {
 public:
  CountingReporter() : SystemObject(objects::INTERNAL_ERROR_REPORTER) {}
  void reportQueueSendFailure() override {}
  void reportLostTm() override {}
  void reportStoreFull() override { storeFull++; }
  // Atomic, since a pool shared by several threads may report from any of them.
  std::atomic<uint32_t> storeFull{0};
};

// The system's three stores.
inline PoolConfiguration tcStoreConfig() {
  return {{300, 16}, {300, 32}, {200, 64}, {200, 128}, {100, 1024}, {10, 2048}};
}
inline PoolConfiguration tmStoreConfig() {
  return {{300, 16}, {300, 32}, {100, 64}, {100, 128}, {100, 1024}, {10, 2048}};
}
inline PoolConfiguration ipcStoreConfig() {
  return {{300, 16},  {200, 32}, {150, 64},  {150, 128},
          {100, 256}, {50, 512}, {50, 1024}, {10, 2048}};
}

}  // namespace storetest
