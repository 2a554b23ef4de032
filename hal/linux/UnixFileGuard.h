#pragma once

#include <string>

#include "framework/core/returnvalues/ReturnCode.h"

// Opens a device file for the length of one operation and closes it when the scope ends. The
// path is a fixed path of the board; it is resolved for this profile before it is opened.
class UnixFileGuard {
 public:
  // With a null descriptor pointer nothing is opened. diagnosticPrefix names the caller in the
  // warning of a failed open ("SpiComIF::sendMessage").
  UnixFileGuard(const std::string& device, int* fileDescriptor, int flags,
                const std::string& diagnosticPrefix = "");
  virtual ~UnixFileGuard();
  UnixFileGuard(const UnixFileGuard&) = delete;
  UnixFileGuard& operator=(const UnixFileGuard&) = delete;

  ReturnCode getOpenResult() const { return openResult; }

 private:
  int* fileDescriptor = nullptr;
  ReturnCode openResult = RESULT_OK;
};
