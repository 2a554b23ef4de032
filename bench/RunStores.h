#pragma once

#include "framework/core/internalerror/InternalErrorReporterIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"

// The run's stores and error reporter, made on first use and kept until the process ends: rigs
// that live for the whole run hold them (the decoder's action helper, the space link's channels),
// and benchmarks run in random order, so no benchmark makes its own; a second object under one
// of these ids would end the program, and a store would keep a reporter that ended. Room for
// what any one benchmark stores at once.
namespace runstores {

class NullErrorReporter : public SystemObject, public InternalErrorReporterIF {
 public:
  NullErrorReporter() : SystemObject(objects::INTERNAL_ERROR_REPORTER) {}
  void reportQueueSendFailure() override {}
  void reportLostTm() override {}
  void reportStoreFull() override {}
};

inline InternalErrorReporterIF& errorReporter() {
  static NullErrorReporter* reporter = new NullErrorReporter();
  return *reporter;
}

}  // namespace runstores

inline StorageManagerIF& runIpcStore() {
  static PoolManager* store =
      new PoolManager(objects::IPC_STORE, PoolConfiguration{{16, 16}, {16, 32}, {16, 64}, {8, 512}});
  return *store;
}

// A batch of the ground link's telecommands and its telemetry fit, and the decoder's largest
// packet.
inline PoolManager& runTcStore() {
  static PoolManager* store =
      new PoolManager(objects::TC_STORE,
                      PoolConfiguration{{300, 16}, {300, 32}, {200, 64}, {200, 128}, {16, 1024}});
  return *store;
}

inline PoolManager& runTmStore() {
  static PoolManager* store = new PoolManager(
      objects::TM_STORE, PoolConfiguration{{300, 16}, {300, 32}, {100, 64}, {300, 128}});
  return *store;
}
