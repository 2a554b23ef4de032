#pragma once

#include <sys/types.h>

#include <cstddef>

// The calls the SPI and I2C interfaces make on a device file, with the kernel's contracts (-1
// and errno on failure). The board calls the kernel; the host profile installs a simulated bus
// behind the same calls, which learns at open which bus a descriptor belongs to. A descriptor
// opened through the seam is closed through it.
struct DeviceFileSeam {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*ioctl)(int fd, unsigned long request, void* argument);
  ssize_t (*read)(int fd, void* buffer, size_t length);
  ssize_t (*write)(int fd, const void* buffer, size_t length);
};

namespace devicefile {
// The kernel's calls.
const DeviceFileSeam& kernelSeam();
// The seam in use; installed before any object is built. nullptr restores the kernel's.
const DeviceFileSeam& seam();
void setSeam(const DeviceFileSeam* seam);
}  // namespace devicefile
