#pragma once

#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <unistd.h>

#include <string>

#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/gpio/GpiodSeam.h"

// The raw sides of the bus pairs: a device file kept open and lines taken once, then used
// through the same seams the interfaces call, so a pair differs only in what our code adds.
namespace seamcalls {

// Opens a bus's device file once, through the seam when the seam opens files itself.
template <typename Seam = DeviceFileSeam>
int openKept(const std::string& path) {
  const Seam& seam = devicefile::seam();
  if constexpr (requires { seam.open(path.c_str(), O_RDWR); }) {
    return seam.open(path.c_str(), O_RDWR);
  } else {
    return ::open(path.c_str(), O_RDWR);
  }
}

// A line the interface has requested, taken by chip and offset or by name.
inline gpiod_line* line(const char* chip, unsigned int offset) {
  gpiod_chip* handle = gpioseam::seam().chipOpenByName(chip);
  return handle != nullptr ? gpioseam::seam().chipGetLine(handle, offset) : nullptr;
}

inline gpiod_line* namedLine(const char* name) {
  char chip[32] = {};
  unsigned int offset = 0;
  if (gpioseam::seam().ctxlessFindLine(name, chip, sizeof(chip), &offset) != 1) return nullptr;
  return line(chip, offset);
}

inline bool setLine(gpiod_line* handle, int level) {
  return gpioseam::seam().lineSetValue(handle, level) == 0;
}

inline int readLine(gpiod_line* handle) { return gpioseam::seam().lineGetValue(handle); }

// A bus device file kept open and its chip select line, for one benchmark; closed at its end.
class KeptSpiDevice {
 public:
  KeptSpiDevice(const std::string& path, const char* chip, unsigned int offset)
      : fd(openKept(path)), cs(line(chip, offset)) {}
  ~KeptSpiDevice() {
    if (fd >= 0) close(fd);
  }
  KeptSpiDevice(const KeptSpiDevice&) = delete;
  KeptSpiDevice& operator=(const KeptSpiDevice&) = delete;

  bool ready() const { return fd >= 0 && cs != nullptr; }
  // One transfer through the seam between the chip select's two line writes.
  bool transfer(spi_ioc_transfer& message) const {
    bool ok = setLine(cs, 0);
    ok = devicefile::seam().ioctl(fd, SPI_IOC_MESSAGE(1), &message) >= 0 && ok;
    return setLine(cs, 1) && ok;
  }

 private:
  int fd;
  gpiod_line* cs;
};

}  // namespace seamcalls
