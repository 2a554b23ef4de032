#include "hal/linux/CommandExecutor.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"

CommandExecutor::CommandExecutor(size_t maxReadSize) : readBuffer(maxReadSize, 0) {
  waiter.events = POLLIN;
}

CommandExecutor::~CommandExecutor() {
  if (pipe != nullptr) {
    closePipe();
  }
}

ReturnCode CommandExecutor::load(const std::string& newCommand, bool newBlocking, bool print) {
  if (state == CommandExecutorState::PENDING) {
    return COMMAND_PENDING;
  }
  command = newCommand;
  blocking = newBlocking;
  printOutput = print;
  state = CommandExecutorState::COMMAND_LOADED;
  return RESULT_OK;
}

ReturnCode CommandExecutor::execute() {
  if (state == CommandExecutorState::IDLE) {
    return NO_COMMAND_LOADED;
  }
  if (state == CommandExecutorState::PENDING) {
    return COMMAND_PENDING;
  }
  std::fill(readBuffer.begin(), readBuffer.end(), 0);
  // popen leaves errno untouched on some failures (out of memory): never report a stale one.
  errno = 0;
  pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    lastError = errno != 0 ? errno : ENOMEM;
    return RESULT_FAILED;
  }
  if (!blocking) {
    pipeFd = fileno(pipe);
    waiter.fd = pipeFd;
    state = CommandExecutorState::PENDING;
    return RESULT_OK;
  }
  // fgets needs room for its terminating zero.
  if (readBuffer.size() > 1) {
    char* line = reinterpret_cast<char*>(readBuffer.data());
    while (fgets(line, static_cast<int>(readBuffer.size()), pipe) != nullptr) {
      handleOutput(readBuffer.data(), strlen(line));
    }
  }
  int status = closePipe();
  state = CommandExecutorState::IDLE;
  if (status != 0) {
    lastError = status;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode CommandExecutor::check(bool& bytesRead) {
  if (blocking) {
    return RESULT_OK;
  }
  if (state != CommandExecutorState::PENDING) {
    return NO_COMMAND_LOADED;
  }
  int result = poll(&waiter, 1, 0);
  if (result <= 0) {
    return RESULT_OK;
  }
  if ((waiter.revents & POLLIN) != 0) {
    ssize_t readLen = read(pipeFd, readBuffer.data(), readBuffer.size());
    if (readLen == 0) {
      warningStream << "CommandExecutor::check: No bytes read after poll event.." << std::endl;
      return RESULT_OK;
    }
    if (readLen < 0) {
      int error = errno;
      warningStream << "CommandExecutor::check: Error " << error << ": " << strerror(error)
                    << std::endl;
    } else {
      bytesRead = true;
      handleOutput(readBuffer.data(), static_cast<size_t>(readLen));
    }
  }
  if ((waiter.revents & POLLERR) != 0) {
    warningStream << "CommandExecuter::check: Poll error" << std::endl;
    return COMMAND_POLL_ERROR;
  }
  if ((waiter.revents & POLLHUP) != 0) {
    // The command may have written more than one buffer before it ended: take all of it.
    drainPipe(bytesRead);
    int status = closePipe();
    state = CommandExecutorState::IDLE;
    if (status != 0) {
      lastError = status;
      return RESULT_FAILED;
    }
    return EXECUTION_FINISHED;
  }
  return RESULT_OK;
}

void CommandExecutor::setRingBuffer(SimpleRingBuffer* ring, FIFOBase<uint16_t>* sizes) {
  ringBuffer = ring;
  sizesFifo = sizes;
}

int CommandExecutor::getLastError() const { return (lastError >> 8) & 0xFF; }

void CommandExecutor::handleOutput(const uint8_t* data, size_t len) {
  if (printOutput) {
    infoStream << command << " | ";
    infoStream.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(len));
    if (len == 0 || data[len - 1] != '\n') {
      infoStream << std::endl;
    } else {
      infoStream << std::flush;
    }
  }
  if (ringBuffer != nullptr) {
    ringBuffer->writeData(data, len);
  }
  if (sizesFifo != nullptr && !sizesFifo->full()) {
    sizesFifo->insert(static_cast<uint16_t>(len));
  }
}

void CommandExecutor::drainPipe(bool& bytesRead) {
  for (;;) {
    ssize_t readLen = read(pipeFd, readBuffer.data(), readBuffer.size());
    if (readLen < 0 && errno == EINTR) continue;
    if (readLen <= 0) return;
    bytesRead = true;
    handleOutput(readBuffer.data(), static_cast<size_t>(readLen));
  }
}

int CommandExecutor::closePipe() {
  int status = pclose(pipe);
  pipe = nullptr;
  pipeFd = -1;
  waiter.fd = -1;
  waiter.revents = 0;
  return status;
}
