/*
 * Dumps a commanded MRAM address range by asking the supervisor handler for one piece after
 * another, each at most MAX_MRAM_DUMP_SIZE long. Commands and the supervisor handler's replies
 * arrive in the same queue, which performOperation empties before it runs the state machine. The
 * callbacks only change the state, and the next piece is requested from the state machine.
 * startAddress moves forward with each request while endAddress stays, and the dump is finished
 * when the two meet.
 */
#include "mission/payload/PlocMemoryDumper.h"

#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/serialize/ByteReader.h"
#include "framework/core/serialize/ByteWriter.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/payload/supvDefinitions.h"
#include "mission/startup/objectIds.h"

// The action helper starts without a queue, because the queue is created only in the body;
// initialize hands it over.
PlocMemoryDumper::PlocMemoryDumper(ObjectId objectId)
    : SystemObject(objectId), commandActionHelper(this), actionHelper(this, nullptr) {
  QueueArgs args{objectId, nullptr};
  commandQueue = QueueFactory::singleton()->newMessageQueue(
      QUEUE_DEPTH, MessageQueueMessage::MAX_MESSAGE_SIZE, &args);
}

PlocMemoryDumper::~PlocMemoryDumper() {
  QueueFactory::singleton()->destroyMessageQueue(commandQueue);
}

ReturnCode PlocMemoryDumper::initialize() {
  ReturnCode result = commandActionHelper.initialize();
  if (result != RESULT_OK) {
    return result;
  }
  return actionHelper.initialize(commandQueue);
}

QueueId PlocMemoryDumper::getCommandQueueId() const {
  return commandQueue != nullptr ? commandQueue->getQueueId() : NO_QUEUE;
}

ReturnCode PlocMemoryDumper::performOperation(uint8_t /*operationCode*/) {
  // The queue is read first, so a command or completion received now leads to its request in the
  // same cycle.
  readCommandQueue();
  doStateMachine();
  return RESULT_OK;
}

void PlocMemoryDumper::readCommandQueue() {
  if (commandQueue == nullptr) {
    return;
  }
  CommandMessage message;
  while (commandQueue->receiveMessage(&message) == RESULT_OK) {
    // Each message is offered first as a command to this object, then as a reply to one of its own
    // requests. What neither accepts is logged and dropped.
    if (actionHelper.handleCommand(&message) == RESULT_OK) {
      continue;
    }
    if (commandActionHelper.routeReply(&message) == RESULT_OK) {
      continue;
    }
    debugStream << "PlocMemoryDumper::readCommandQueue: Received message with invalid format"
                << std::endl;
  }
}

ReturnCode PlocMemoryDumper::executeActionCommand(ActionId actionId, QueueId /*commandedBy*/,
                                                  const uint8_t* data, size_t size) {
  if (actionId != DUMP_MRAM) {
    warningStream << "PlocMemoryDumper::executeAction: Received command with invalid action id"
                  << std::endl;
    return INVALID_ACTION_ID;
  }
  // There is one set of addresses, so a second dump is refused until the first has ended.
  if (state != State::IDLE) {
    return IS_BUSY;
  }
  // Nothing is read of data too short for both addresses.
  uint32_t start = 0;
  uint32_t end = 0;
  ByteReader in(data, size);
  // The addresses are read into local variables, so a refused command leaves the members as they
  // were.
  if (in.readBigFields(start, end) != RESULT_OK) {
    return INVALID_PARAMETERS;
  }
  if (end > MRAM_END) {
    return MRAM_ADDRESS_TOO_HIGH;
  }
  // Equal addresses would be an empty range. With start below end, the subtraction in
  // commandNextMramDump cannot wrap.
  if (start >= end) {
    return MRAM_INVALID_ADDRESS_COMBINATION;
  }
  startAddress = start;
  endAddress = end;
  state = State::COMMAND_FIRST_MRAM_DUMP;
  // This completes the command, not the dump: how the dump ends is told later by events.
  return EXECUTION_COMPLETE;
}

void PlocMemoryDumper::doStateMachine() {
  switch (state) {
    case State::COMMAND_FIRST_MRAM_DUMP:
      commandNextMramDump(supv::FIRST_MRAM_DUMP);
      break;
    case State::COMMAND_CONSECUTIVE_MRAM_DUMP:
      commandNextMramDump(supv::CONSECUTIVE_MRAM_DUMP);
      break;
    // While idle or waiting for the supervisor handler there is nothing to send; a command or
    // reply changes the state.
    default:
      break;
  }
}

void PlocMemoryDumper::commandNextMramDump(ActionId dumpCommand) {
  chunkStart = startAddress;
  // The remaining length is compared, not a sum of addresses, so the test cannot overflow. With a
  // limit L, a range from 0 to 2L + 10 is requested as 0 to L, L to 2L and 2L to 2L + 10.
  const uint32_t chunkEnd =
      endAddress - chunkStart <= MAX_MRAM_DUMP_SIZE ? endAddress : chunkStart + MAX_MRAM_DUMP_SIZE;
  // Moved on before the request is sent; chunkStart keeps the beginning of this piece for the
  // failure events.
  startAddress = chunkEnd;
  uint8_t params[8];
  ByteWriter out(params, sizeof(params));
  out.writeBigFields(chunkStart, chunkEnd);
  ReturnCode result = commandActionHelper.requestAction(objects::PLOC_SUPERVISOR_HANDLER,
                                                        dumpCommand, params, sizeof(params));
  if (result != RESULT_OK) {
    warningStream << "PlocMemoryDumper::commandNextMramDump: Failed to send mram dump command "
                  << "with start address " << chunkStart << " and end address " << chunkEnd
                  << std::endl;
    raiseEvent(SEND_MRAM_DUMP_FAILED, result, chunkStart);
    // A refused request ends the whole dump; the remaining pieces are not tried.
    state = State::IDLE;
    pendingCommand = 0;
    return;
  }
  pendingCommand = dumpCommand;
  state = State::EXECUTING_MRAM_DUMP;
}

void PlocMemoryDumper::stepSuccessfulReceived(ActionId /*actionId*/, uint8_t /*step*/) {}

void PlocMemoryDumper::stepFailedReceived(ActionId /*actionId*/, uint8_t /*step*/,
                                          ReturnCode /*returnCode*/) {
  raiseEvent(MRAM_DUMP_FAILED, 0, 0);
  state = State::IDLE;
}

void PlocMemoryDumper::dataReceived(ActionId /*actionId*/, const uint8_t* /*data*/,
                                    size_t /*size*/) {}

void PlocMemoryDumper::completionSuccessfulReceived(ActionId /*actionId*/) {
  if (pendingCommand != supv::FIRST_MRAM_DUMP && pendingCommand != supv::CONSECUTIVE_MRAM_DUMP) {
    debugStream << "PlocMemoryDumper::completionSuccessfulReceived: Invalid pending command"
                << std::endl;
    state = State::IDLE;
    return;
  }
  // Testing for inequality is enough, because the last piece ends exactly at endAddress and
  // startAddress never passes it.
  if (startAddress != endAddress) {
    state = State::COMMAND_CONSECUTIVE_MRAM_DUMP;
    return;
  }
  raiseEvent(MRAM_DUMP_FINISHED, 0, 0);
  state = State::IDLE;
}

void PlocMemoryDumper::completionFailedReceived(ActionId /*actionId*/,
                                                ReturnCode /*returnCode*/) {
  if (pendingCommand == supv::FIRST_MRAM_DUMP || pendingCommand == supv::CONSECUTIVE_MRAM_DUMP) {
    // The event gives the start of the piece that failed, which tells how far the dump had come.
    raiseEvent(MRAM_DUMP_FAILED, chunkStart, 0);
    pendingCommand = 0;
  }
  state = State::IDLE;
}
