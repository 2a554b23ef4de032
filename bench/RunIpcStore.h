#pragma once

#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/storagemanager/PoolManager.h"

// The run's IPC store, made on first use and kept until the process ends: a rig that lives for
// the whole run holds it (the decoder's action helper), so no benchmark makes its own; a second
// store under the id would end the program. Room for what any one benchmark stores at once.
inline StorageManagerIF& runIpcStore() {
  static PoolManager* store =
      new PoolManager(objects::IPC_STORE, PoolConfiguration{{16, 16}, {16, 32}, {16, 64}, {8, 512}});
  return *store;
}
