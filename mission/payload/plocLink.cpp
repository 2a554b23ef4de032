/*
 * Gives the helper tasks a bounded read from the serial line and access to files named by the
 * ground. The read collects chunks until the requested count is complete, a call fails, time runs
 * out or the stop flag is set. The file functions each run the full path check anew, so a size
 * from checkBoardFile says nothing certain about the file that openBoardFile opens later.
 */
#include "mission/payload/plocLink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "mission/obc/FilesystemHelper.h"
#include "mission/obc/GroundPath.h"

namespace ploc {

namespace {

// The longest an empty round waits on the line before it looks at the time limit again.
constexpr uint32_t MAX_WAIT_SLICE_MS = 1000;
constexpr FilesystemHelper::PathRoots CARDS{true, false};

}  // namespace

Reception receiveExactly(UartComIF& uart, CookieIF* cookie, uint8_t* to, size_t n,
                         uint32_t timeoutMs, const std::atomic<bool>& stop) {
  UptimeCountdown limit(timeoutMs, true);
  size_t got = 0;
  // A request for 0 bytes returns DONE without touching the line. The limit and the stop flag are
  // looked at once per round, before the request.
  while (got < n) {
    if (limit.isExpired() || stop) {
      return {Reception::Status::TIMED_OUT, RESULT_FAILED, n - got};
    }
    // Asks only for what is still missing, so that bytes of a following report are not requested
    // with this one.
    ReturnCode result = uart.requestReceiveMessage(cookie, n - got);
    if (result != RESULT_OK) {
      return {Reception::Status::REQUEST_FAILED, result, n - got};
    }
    uint8_t* data = nullptr;
    size_t size = 0;
    result = uart.readReceivedMessage(cookie, &data, &size);
    if (result != RESULT_OK) {
      return {Reception::Status::READ_FAILED, result, n - got};
    }
    if (size == 0 || data == nullptr) {
      uint32_t now = 0;
      SystemClock::readTimeoutUptimeMs(now);
      // With 2500 ms allowed, 200 ms spent leave 2300 and the wait is cut to 1000; 1800 spent
      // leave 700, which is waited in full. If the uptime was set back, the unsigned difference
      // becomes huge and the wait is 0.
      const uint32_t spent = now - limit.getStartMs();
      const uint32_t left = spent < timeoutMs ? timeoutMs - spent : 0;
      uart.waitForInput(cookie, std::min(left, MAX_WAIT_SLICE_MS));
      continue;
    }
    // Keeps the copy inside the caller's n bytes even if more was delivered.
    const size_t take = std::min(size, n - got);
    std::memcpy(to + got, data, take);
    got += take;
  }
  return {};
}

ReturnCode checkBoardFile(const std::string& boardPath, const char* context, std::string& openPath,
                          uint32_t& size) {
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      boardPath, CARDS, FilesystemHelper::PathUse::READ, context, checked);
  if (result != RESULT_OK) {
    return result;
  }
  // Written before the remaining checks, so openPath is meaningful only when RESULT_OK is
  // returned.
  openPath = checked.openPath();
  result = FilesystemHelper::checkPath(openPath);
  if (result != RESULT_OK) {
    warningStream << context << ": File " << boardPath << " does not exist" << std::endl;
    return result;
  }
  result = FilesystemHelper::fileExists(openPath);
  if (result != RESULT_OK) {
    warningStream << context << ": The file " << boardPath << " does not exist" << std::endl;
    return result;
  }
  // Opened only to prove that it is a regular file and to take the size from the descriptor
  // itself; it is closed again on both ways out.
  int fd = checked.openRegular(O_RDONLY);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    if (fd >= 0) close(fd);
    return FilesystemHelper::refusePath(context, boardPath, "no regular file");
  }
  close(fd);
  size = static_cast<uint32_t>(info.st_size);
  return RESULT_OK;
}

int openBoardFile(const std::string& boardPath, const char* context) {
  FilesystemHelper::GroundPath checked;
  if (FilesystemHelper::checkGroundPath(boardPath, CARDS, FilesystemHelper::PathUse::READ, context,
                                        checked) != RESULT_OK) {
    return -1;
  }
  int fd = checked.openRegular(O_RDONLY);
  if (fd < 0) {
    FilesystemHelper::refusePath(context, boardPath, "no regular file");
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

}  // namespace ploc
