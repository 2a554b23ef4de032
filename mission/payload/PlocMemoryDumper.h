/*
 * Declares an object with two action roles on one message queue: as HasActionsIF it takes the dump
 * request, and as CommandsActionsIF it receives the outcome of the commands that the request leads
 * to. The progress of a dump is kept in the private fields, so it lasts from one performOperation
 * call to the next. getOwnerQueue and the reply callbacks form the way back from the commanded
 * handler.
 */
#pragma once

#include <cstdint>

#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/fdir/action/ActionHelper.h"
#include "framework/fdir/action/CommandActionHelper.h"
#include "framework/fdir/action/CommandsActionsIF.h"
#include "framework/fdir/action/HasActionsIF.h"

// Turns one ground request to dump the supervisor's MRAM into supervisor dump commands of at
// most 100000 bytes each, sent one after the other: the first creates the dump file (command
// 30), the others append to it (command 43). The end of the whole dump is reported by events.
class PlocMemoryDumper : public SystemObject,
                         public HasActionsIF,
                         public ExecutableObjectIF,
                         public CommandsActionsIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::PLOC_MEMORY_DUMPER;
  static constexpr ReturnCode MRAM_ADDRESS_TOO_HIGH = makeReturnCode(INTERFACE_ID, 0xA0);
  static constexpr ReturnCode MRAM_INVALID_ADDRESS_COMBINATION = makeReturnCode(INTERFACE_ID, 0xA1);

  static constexpr uint8_t SUBSYSTEM_ID = 123;
  // An event is built from the subsystem and its own number, so 0, 1 and 2 must stay distinct
  // within subsystem 123.
  static constexpr Event SEND_MRAM_DUMP_FAILED = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_LOW);
  static constexpr Event MRAM_DUMP_FAILED = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_LOW);
  static constexpr Event MRAM_DUMP_FINISHED = event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_LOW);

  static constexpr ActionId DUMP_MRAM = 1;
  static constexpr uint32_t MRAM_END = 512000;
  // A dump from 0 to MRAM_END needs at least six commands at this size: five full ones reach
  // 500000 and the sixth takes the remaining 12000 bytes.
  static constexpr uint32_t MAX_MRAM_DUMP_SIZE = 100000;
  static constexpr uint32_t QUEUE_DEPTH = 10;

  enum class State : uint8_t { IDLE = 0, COMMAND_FIRST_MRAM_DUMP = 1,
                               COMMAND_CONSECUTIVE_MRAM_DUMP = 2, EXECUTING_MRAM_DUMP = 3 };

  explicit PlocMemoryDumper(ObjectId objectId);
  ~PlocMemoryDumper() override;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;

  QueueId getCommandQueueId() const override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;

  MessageQueueIF* getOwnerQueue() override { return commandQueue; }
  void stepSuccessfulReceived(ActionId actionId, uint8_t step) override;
  void stepFailedReceived(ActionId actionId, uint8_t step, ReturnCode returnCode) override;
  void dataReceived(ActionId actionId, const uint8_t* data, size_t size) override;
  void completionSuccessfulReceived(ActionId actionId) override;
  void completionFailedReceived(ActionId actionId, ReturnCode returnCode) override;

  State getState() const { return state; }

 private:
  void readCommandQueue();
  void doStateMachine();
  void commandNextMramDump(ActionId dumpCommand);

  // Null until a queue is assigned. getOwnerQueue returns the pointer as it stands, so a caller
  // that comes earlier gets null.
  MessageQueueIF* commandQueue = nullptr;
  CommandActionHelper commandActionHelper;
  ActionHelper actionHelper;
  State state = State::IDLE;
  ActionId pendingCommand = 0;
  uint32_t startAddress = 0;
  uint32_t endAddress = 0;
  uint32_t chunkStart = 0;
};
