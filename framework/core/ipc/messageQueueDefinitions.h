#pragma once

#include <cstdint>

#include "framework/core/objectmanager/ObjectId.h"

// Id of a message queue: the descriptor the operating system gave the queue.
using QueueId = uint32_t;

// No queue. Descriptor 0 is standard input, which start-up keeps open so that no queue gets it.
constexpr QueueId NO_QUEUE = 0;

// Optional data an owner attaches to its queue; handed back unchanged by getQueueArgs.
struct QueueArgs {
  ObjectId objectId = NO_OBJECT;
  void* args = nullptr;
};
