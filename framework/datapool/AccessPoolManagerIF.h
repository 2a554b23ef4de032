#pragma once

#include "framework/core/ipc/MutexIF.h"

class LocalDataPoolManager;

// What datasets and pool variables may reach of an owner's pool manager.
class AccessPoolManagerIF {
 public:
  virtual ~AccessPoolManagerIF() = default;
  virtual MutexIF* getPoolMutex() = 0;
  virtual LocalDataPoolManager* getManager() = 0;
};
