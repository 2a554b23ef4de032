#pragma once

#include <map>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/TmTcMessage.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"

// Receive, select, forward: the loop of both telecommand distributors.
class TcDistributor : public SystemObject, public ExecutableObjectIF {
 public:
  using TcMessageQueueMap = std::map<uint32_t, QueueId>;
  using TcMqMapIter = TcMessageQueueMap::iterator;
  static constexpr uint32_t DISTRIBUTER_MAX_PACKETS = 128;

  explicit TcDistributor(ObjectId objectId);
  ~TcDistributor() override;

  // Handles every waiting telecommand; RESULT_OK once the queue is empty.
  ReturnCode performOperation(uint8_t operationCode) override;

 protected:
  // The map entry of the current message's destination, or the map's end.
  virtual TcMqMapIter selectDestination() = 0;
  virtual ReturnCode handleSendResult(ReturnCode result);

  MessageQueueIF* tcQueue = nullptr;
  TmTcMessage currentMessage;
  TcMessageQueueMap queueMap;
};
