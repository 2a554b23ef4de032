/*
 * Logs a failed ioctl on the warning stream, saving errno first because printing the caller's
 * context could overwrite it.
 */
#include "hal/linux/utility.h"

#include <cerrno>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"

void handleIoctlError(const char* customPrintout) {
  int error = errno;
  if (customPrintout != nullptr) {
    warningStream << customPrintout << std::endl;
  }
  warningStream << "handleIoctlError: Error code " << error << ", " << strerror(error)
                << std::endl;
}
