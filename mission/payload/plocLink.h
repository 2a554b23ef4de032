#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/returnvalues/ReturnCode.h"
#include "hal/linux/uart/UartComIF.h"

// What the payload computer's helper tasks share on their serial line: the bounded read of a
// report's bytes and the checks and opens of the ground's file on the on-board computer.
namespace ploc {

// How a read of n bytes ended.
struct Reception {
  enum class Status { DONE, REQUEST_FAILED, READ_FAILED, TIMED_OUT };
  Status status = Status::DONE;
  // The interface's code of a failed request or read.
  ReturnCode code = RESULT_OK;
  // Bytes still missing when the time was up.
  size_t missing = 0;
};

// Reads exactly n bytes of the cookie's line into `to` within timeoutMs of uptime. A round
// that finds nothing blocks on the line for the time left (at most a second, since uptime may
// be set), so a silent peer costs no processor time. `stop` ends the wait as a time-out.
Reception receiveExactly(UartComIF& uart, CookieIF* cookie, uint8_t* to, size_t n,
                         uint32_t timeoutMs, const std::atomic<bool>& stop);

// A file of the ground on an SD card, checked through the on-board computer's path check (which
// resolves it), the card's mount, its existence and its kind; the path this profile opens and
// its size, or the refusal's code.
ReturnCode checkBoardFile(const std::string& boardPath, const char* context, std::string& openPath,
                          uint32_t& size);
// Opens such a file for reading through the same check again (it may have changed since); the
// descriptor, or -1 after the refusal's line.
int openBoardFile(const std::string& boardPath, const char* context);

}  // namespace ploc
