#pragma once

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/container/FIFO.h"
#include "framework/core/container/SimpleRingBuffer.h"
#include "framework/core/returnvalues/ReturnCode.h"

enum class CommandExecutorState : uint8_t { IDLE = 0, COMMAND_LOADED = 1, PENDING = 2 };

// Runs one shell command at a time, to completion (blocking) or in the background polled from
// its owner's cycle (non-blocking), and prints or collects its output. One owner, one task; no
// lock. The read buffer is allocated once at construction.
class CommandExecutor {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::COMMAND_EXECUTOR;
  // A non-blocking command has ended with exit status 0.
  static constexpr ReturnCode EXECUTION_FINISHED = makeReturnCode(INTERFACE_ID, 0x00);
  static constexpr ReturnCode COMMAND_PENDING = makeReturnCode(INTERFACE_ID, 0x01);
  static constexpr ReturnCode COMMAND_POLL_ERROR = makeReturnCode(INTERFACE_ID, 0x03);
  // Nothing loaded (execute) or nothing running (check).
  static constexpr ReturnCode NO_COMMAND_LOADED = makeReturnCode(INTERFACE_ID, 0x04);

  explicit CommandExecutor(size_t maxReadSize);
  ~CommandExecutor();
  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  ReturnCode load(const std::string& command, bool blocking, bool printOutput);
  ReturnCode execute();
  // Called every cycle while a non-blocking command is pending; never waits for output.
  ReturnCode check(bool& bytesRead);

  // Optional sinks of the output: its bytes, and the size of every piece read. Either may be
  // null. Both must outlive the executor's use of them.
  void setRingBuffer(SimpleRingBuffer* ringBuffer, FIFOBase<uint16_t>* sizesFifo);

  CommandExecutorState getCurrentState() const { return state; }
  // Exit code of the last failed command (bits 8 to 15 of the stored status).
  int getLastError() const;
  const std::vector<uint8_t>& getReadBuffer() const { return readBuffer; }

 private:
  // Prints and stores one piece of output.
  void handleOutput(const uint8_t* data, size_t len);
  // Reads what is left in the pipe of an ended command; ends at end of file or on an error.
  void drainPipe(bool& bytesRead);
  // Closes the pipe and forgets it; returns the status word of the command.
  int closePipe();

  std::string command;
  bool blocking = true;
  FILE* pipe = nullptr;
  int pipeFd = -1;
  bool printOutput = true;
  std::vector<uint8_t> readBuffer;
  pollfd waiter{};
  SimpleRingBuffer* ringBuffer = nullptr;
  FIFOBase<uint16_t>* sizesFifo = nullptr;
  CommandExecutorState state = CommandExecutorState::IDLE;
  int32_t lastError = 0;
};
