#pragma once

#include <cstdint>
#include <string>

#include "framework/core/returnvalues/ReturnCode.h"

struct DeviceFileSeam;

// Opens a fixed path of the board (resolved for this profile) through the seam; -1 with the
// warning "<prefix>: Opening device failed with error code <n>: <text>" (errno kept).
int openDeviceFile(const std::string& device, int flags, const std::string& diagnosticPrefix,
                   const DeviceFileSeam& seam);
// The same without the warning, and the warning alone (" (<more> more)" behind it when more > 0).
int openDeviceFileQuietly(const std::string& device, int flags, const DeviceFileSeam& seam);
void printOpenFailure(const std::string& diagnosticPrefix, int error, uint32_t more = 0);

// Opens a device file for the length of one operation and closes it when the scope ends. The
// path is a fixed path of the board; it is resolved for this profile before it is opened, and
// the file is opened and closed through the device-file seam.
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
  // Closed through the seam that opened it.
  const DeviceFileSeam* seam;
  ReturnCode openResult = RESULT_OK;
};
