#pragma once

#include <poll.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/core/container/FIFO.h"
#include "framework/core/container/SimpleRingBuffer.h"
#include "framework/core/returnvalues/ReturnCode.h"

enum class CommandExecutorState : uint8_t { IDLE = 0, COMMAND_LOADED = 1, PENDING = 2 };

// Runs one command at a time, to completion (blocking, within an optional time limit) or in the
// background polled from its owner's cycle (non-blocking), and prints or collects its output.
// A command of plain words (single quotes and one "> file" allowed) is started directly with
// posix_spawn; anything else a shell would read goes through "/bin/sh -c". One owner, one task;
// no lock. The read buffer is allocated once at construction.
class CommandExecutor {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::COMMAND_EXECUTOR;
  // A non-blocking command has ended with exit status 0.
  static constexpr ReturnCode EXECUTION_FINISHED = makeReturnCode(INTERFACE_ID, 0x00);
  static constexpr ReturnCode COMMAND_PENDING = makeReturnCode(INTERFACE_ID, 0x01);
  static constexpr ReturnCode COMMAND_POLL_ERROR = makeReturnCode(INTERFACE_ID, 0x03);
  // Nothing loaded (execute) or nothing running (check).
  static constexpr ReturnCode NO_COMMAND_LOADED = makeReturnCode(INTERFACE_ID, 0x04);
  // A blocking command ran past its time limit and was stopped.
  static constexpr ReturnCode COMMAND_TIMED_OUT = makeReturnCode(INTERFACE_ID, 0x05);

  // How the last failed command failed.
  enum class Failure : uint8_t { NONE, NOT_STARTED, EXIT_STATUS, SIGNAL, TIMED_OUT };

  explicit CommandExecutor(size_t maxReadSize);
  ~CommandExecutor();
  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  // timeLimitMs bounds a blocking command (0: no limit); a non-blocking one is bounded by its
  // owner, which counts its own checks.
  ReturnCode load(const std::string& command, bool blocking, bool printOutput,
                  uint32_t timeLimitMs = 0);
  ReturnCode execute();
  // Called every cycle while a non-blocking command is pending; never waits, neither for
  // output nor for the command's end.
  ReturnCode check(bool& bytesRead);

  // Stops a pending command (and what it started) and forgets it; the executor is IDLE after.
  void abort();

  // Optional sinks of the output: its bytes, and the size of every piece read. Either may be
  // null. Both must outlive the executor's use of them.
  void setRingBuffer(SimpleRingBuffer* ringBuffer, FIFOBase<uint16_t>* sizesFifo);

  CommandExecutorState getCurrentState() const { return state; }
  // The exit status of the last failed command; the system's error number when it could not be
  // started; the signal that ended it.
  int getLastError() const { return lastError; }
  Failure getLastFailure() const { return lastFailure; }
  // One warning line for the last failure, naming the context: the error text for a command
  // that could not start, the exit status as an exit status otherwise; " (N more)" behind it
  // for a repeated failure's count.
  void reportLastFailure(const char* context, uint32_t more = 0) const;
  const std::vector<uint8_t>& getReadBuffer() const { return readBuffer; }

 private:
  ReturnCode start();
  ReturnCode runToEnd();
  // Prints and stores one piece of output.
  void handleOutput(const uint8_t* data, size_t len);
  // Reads what is in the pipe now; false at its end (or a read error).
  bool readAvailable(bool& bytesRead);
  // Hands on the complete lines gathered so far (and a full buffer as one piece).
  void emitLines(bool flushAll);
  void closePipe();
  // Takes the wait status into the result: RESULT_OK for exit status 0.
  ReturnCode finish(int waitStatus);
  void stopChild();

  std::string command;
  bool blocking = true;
  uint32_t timeLimitMs = 0;
  pid_t child = -1;
  int pipeFd = -1;
  bool printOutput = true;
  std::vector<uint8_t> readBuffer;
  size_t lineFill = 0;
  pollfd waiter{};
  SimpleRingBuffer* ringBuffer = nullptr;
  FIFOBase<uint16_t>* sizesFifo = nullptr;
  CommandExecutorState state = CommandExecutorState::IDLE;
  int32_t lastError = 0;
  Failure lastFailure = Failure::NONE;
};

// Runs a program with its argument list, its standard output on outFd (-1: inherited), and waits
// for its end at most timeLimitMs; a program still running then is killed. Returns 0 with the
// wait status, or -1 with errno (ETIMEDOUT after the kill). No shell is involved.
int runProgram(const std::vector<std::string>& argv, int outFd, uint32_t timeLimitMs,
               int& waitStatus);
