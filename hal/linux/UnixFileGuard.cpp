/*
 * Opens device files through a replaceable seam and ties the descriptor's lifetime to a scope. The
 * quiet open resolves the path, openDeviceFile adds the warning, and the guard's constructor
 * builds on that and records the outcome for getOpenResult.
 */
#include "hal/linux/UnixFileGuard.h"

#include <cerrno>
#include <cstring>

#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/FixedPaths.h"

int openDeviceFileQuietly(const std::string& device, int flags, const DeviceFileSeam& seam) {
  std::string path = FixedPaths::resolve(device.c_str());
  if (path.empty()) {
    // Set by hand so that callers can read errno after this -1 as after a failed open.
    errno = ENAMETOOLONG;
    return -1;
  }
  return seam.open(path.c_str(), flags);
}

void printOpenFailure(const std::string& diagnosticPrefix, int error, uint32_t more) {
  warningStream << diagnosticPrefix << ": Opening device failed with error code " << error << ": "
                << strerror(error) << RepeatedLine::countSuffix(more) << std::endl;
}

int openDeviceFile(const std::string& device, int flags, const std::string& diagnosticPrefix,
                   const DeviceFileSeam& seam) {
  int fd = openDeviceFileQuietly(device, flags, seam);
  if (fd < 0) {
    // Writing the warning may change errno, so it is saved and put back for the caller.
    int error = errno;
    printOpenFailure(diagnosticPrefix, error, 0);
    errno = error;
  }
  return fd;
}

UnixFileGuard::UnixFileGuard(const std::string& device, int* fd, int flags,
                             const std::string& diagnosticPrefix)
    : fileDescriptor(fd), seam(&devicefile::seam()) {
  if (fileDescriptor == nullptr) {
    return;
  }
  *fileDescriptor = openDeviceFile(device, flags, diagnosticPrefix, *seam);
  if (*fileDescriptor < 0) {
    openResult = RESULT_FAILED;
  }
}

// Reads the caller's variable again, so that variable must outlive the guard; a caller that sets
// it to -1 prevents the close.
UnixFileGuard::~UnixFileGuard() {
  if (fileDescriptor != nullptr && *fileDescriptor >= 0) {
    seam->close(*fileDescriptor);
    *fileDescriptor = -1;
  }
}
