/*
 * Keeps one table of device-file calls behind an atomic pointer, at first wrappers that pass
 * straight to the kernel.
 */
#include "hal/linux/DeviceFileSeam.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace {

// The system's open is variadic, so the table needs this fixed signature. No mode is passed, so
// flags must not contain O_CREAT.
int kernelOpen(const char* path, int flags) { return ::open(path, flags); }
int kernelClose(int fd) { return ::close(fd); }
int kernelIoctl(int fd, unsigned long request, void* argument) {
  return ::ioctl(fd, request, argument);
}
ssize_t kernelRead(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }
ssize_t kernelWrite(int fd, const void* buffer, size_t length) {
  return ::write(fd, buffer, length);
}

const DeviceFileSeam kernel{kernelOpen, kernelClose, kernelIoctl, kernelRead, kernelWrite};
std::atomic<const DeviceFileSeam*> active{&kernel};

}  // namespace

namespace devicefile {

const DeviceFileSeam& kernelSeam() { return kernel; }
const DeviceFileSeam& seam() { return *active.load(); }
// The table is not copied and must outlive its use.
void setSeam(const DeviceFileSeam* newSeam) { active.store(newSeam != nullptr ? newSeam : &kernel); }

}  // namespace devicefile
