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
  // At most this many telecommands a cycle, so the objects that share the task run every
  // cycle, the reports of one cycle fit the verification queue, and the up to three packets
  // of telemetry each one causes fit what the downlink bridge takes a cycle (20).
  static constexpr uint32_t MAX_PACKETS_PER_CYCLE = 6;

  explicit TcDistributor(ObjectId objectId);
  ~TcDistributor() override;

  // Handles up to MAX_PACKETS_PER_CYCLE waiting telecommands; RESULT_OK when done.
  ReturnCode performOperation(uint8_t operationCode) override;

 protected:
  // The map entry of the current message's destination, or the map's end.
  virtual TcMqMapIter selectDestination() = 0;
  virtual ReturnCode handleSendResult(ReturnCode result);
  // True when a destination whose queue is full keeps the telecommand for the next cycle
  // (instead of its send failure going to handleSendResult).
  virtual bool holdsWhenFull() const { return false; }
  // False when the distributor cannot take a next telecommand this cycle.
  virtual bool readyForNext() { return true; }

  MessageQueueIF* tcQueue = nullptr;
  TmTcMessage currentMessage;
  TcMessageQueueMap queueMap;

 private:
  // The current message waits for a full destination queue.
  bool holding = false;
  QueueId heldDestination = NO_QUEUE;
};
