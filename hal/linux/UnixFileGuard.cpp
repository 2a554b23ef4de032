#include "hal/linux/UnixFileGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"

UnixFileGuard::UnixFileGuard(const std::string& device, int* fd, int flags,
                             const std::string& diagnosticPrefix)
    : fileDescriptor(fd) {
  if (fileDescriptor == nullptr) {
    return;
  }
  std::string path = FixedPaths::resolve(device.c_str());
  *fileDescriptor = path.empty() ? -1 : open(path.c_str(), flags);
  if (*fileDescriptor < 0) {
    int error = path.empty() ? ENAMETOOLONG : errno;
    *fileDescriptor = -1;
    warningStream << diagnosticPrefix << ": Opening device failed with error code " << error
                  << ": " << strerror(error) << std::endl;
    openResult = RESULT_FAILED;
  }
}

UnixFileGuard::~UnixFileGuard() {
  if (fileDescriptor != nullptr && *fileDescriptor >= 0) {
    close(*fileDescriptor);
    *fileDescriptor = -1;
  }
}
