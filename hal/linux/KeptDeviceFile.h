#pragma once

#include <sys/types.h>

#include <string>

#include "framework/core/serviceinterface/RepeatedLine.h"

struct DeviceFileSeam;

// A bus device file opened once and kept, with the device-file seam's calls on it. A device
// that went away (its descriptor answers ENODEV, ESHUTDOWN or EBADF, as after an unbind) is
// reopened with one line and the call repeated once; a file that cannot be opened is tried again
// at the next call, its failure printed once per burst. Not thread-safe: the owner serialises
// the calls (the SPI bus lock, one descriptor per I2C device).
class KeptDeviceFile {
 public:
  // owner names the interface in its lines ("SpiComIF").
  KeptDeviceFile(std::string device, std::string owner);
  ~KeptDeviceFile();
  KeptDeviceFile(const KeptDeviceFile&) = delete;
  KeptDeviceFile& operator=(const KeptDeviceFile&) = delete;

  // Opens the file unless it is open; false (with the open-failure line of diagnosticPrefix,
  // once per burst unless everyFailure; none for a null prefix) when it cannot be.
  bool open(const char* diagnosticPrefix, bool everyFailure = false);
  bool isOpen() const { return fd >= 0; }
  const std::string& device() const { return file; }

  // The seam's calls on the kept descriptor; -1 and errno when it is not open.
  int ioctl(unsigned long request, void* argument);
  ssize_t read(void* buffer, size_t length);
  ssize_t write(const void* buffer, size_t length);

  // Times the descriptor was reopened after its device went away.
  unsigned reopened() const { return reopenCount; }
  // Times the file was opened, the first time and every time again: a device's settings kept
  // on the descriptor must be written again when this rises.
  unsigned opens() const { return openCount; }

 private:
  template <typename Call>
  auto repeatIfGone(Call&& call) -> decltype(call(0));
  void close();
  bool reopenAfter(int error);

  std::string file;
  std::string owner;
  int fd = -1;
  const DeviceFileSeam* openedWith = nullptr;
  unsigned reopenCount = 0;
  unsigned openCount = 0;
  RepeatedLine openFailure;
};
