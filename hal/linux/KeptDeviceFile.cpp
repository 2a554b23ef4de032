/*
 * Keeps one device file open and sends ioctl, read and write through the seam that opened it. The
 * owner calls open first; repeatIfGone then makes each call and, when the error says the device is
 * gone, has reopenAfter replace the descriptor before one repeat.
 */
#include "hal/linux/KeptDeviceFile.h"

#include <fcntl.h>

#include <cerrno>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/UnixFileGuard.h"

namespace {

// What a descriptor answers once its device is gone: the file has to be opened again.
bool deviceGone(int error) { return error == ENODEV || error == ESHUTDOWN || error == EBADF; }

}  // namespace

KeptDeviceFile::KeptDeviceFile(std::string device, std::string owner)
    : file(std::move(device)), owner(std::move(owner)) {}

KeptDeviceFile::~KeptDeviceFile() { close(); }

void KeptDeviceFile::close() {
  if (fd >= 0 && openedWith != nullptr) {
    // Closed through the table that opened it, even if another seam has been installed since.
    openedWith->close(fd);
  }
  fd = -1;
  openedWith = nullptr;
}

bool KeptDeviceFile::open(const char* diagnosticPrefix, bool everyFailure) {
  if (fd >= 0) {
    return true;
  }
  const DeviceFileSeam& seam = devicefile::seam();
  int opened = openDeviceFileQuietly(file, O_RDWR | O_CLOEXEC, seam);
  if (opened < 0) {
    int error = errno;
    if (diagnosticPrefix == nullptr) {
      // The caller prints its own line.
    } else if (everyFailure) {
      printOpenFailure(diagnosticPrefix, error);
    } else {
      openFailure.occurred(
          [&](uint32_t more) { printOpenFailure(diagnosticPrefix, error, more); });
    }
    // Printing may have changed errno, so the cause is put back for the caller.
    errno = error;
    return false;
  }
  fd = opened;
  openedWith = &seam;
  openCount++;
  return true;
}

bool KeptDeviceFile::reopenAfter(int error) {
  // Other errors, such as a failed transfer, leave the descriptor in place.
  if (fd < 0 || !deviceGone(error)) {
    return false;
  }
  // Must come before open, which returns at once while a descriptor is held.
  close();
  std::string prefix = owner + "::reopen";
  if (!open(prefix.c_str())) {
    // The caller sees why its call failed, not why the reopening did.
    errno = error;
    return false;
  }
  reopenCount++;
  warningStream << owner << ": Device file " << file << " went away (" << error
                << "), reopened" << std::endl;
  return true;
}

template <typename Call>
auto KeptDeviceFile::repeatIfGone(Call&& call) -> decltype(call(0)) {
  // A closed file is not opened here; that takes a call of open.
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  auto result = call(fd);
  // Only one repeat, so a device that keeps vanishing cannot hold the caller in a loop.
  if (result < 0 && reopenAfter(errno)) {
    result = call(fd);
  }
  return result;
}

int KeptDeviceFile::ioctl(unsigned long request, void* argument) {
  // openedWith is read when the lambda runs, so the repeat uses the table of the new descriptor.
  return repeatIfGone([&](int descriptor) { return openedWith->ioctl(descriptor, request, argument); });
}

ssize_t KeptDeviceFile::read(void* buffer, size_t length) {
  return repeatIfGone([&](int descriptor) { return openedWith->read(descriptor, buffer, length); });
}

ssize_t KeptDeviceFile::write(const void* buffer, size_t length) {
  return repeatIfGone(
      [&](int descriptor) { return openedWith->write(descriptor, buffer, length); });
}
