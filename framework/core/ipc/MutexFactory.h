#pragma once

#include "framework/core/ipc/MutexIF.h"

class MutexFactory {
 public:
  // The process-wide factory; it exists from static initialisation on.
  static MutexFactory* singleton();
  MutexIF* newMutex();
  void destroyMutex(MutexIF* mutex);
  ~MutexFactory() = default;

 private:
  MutexFactory() = default;
};
