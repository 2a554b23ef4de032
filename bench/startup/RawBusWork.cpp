#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "bench/startup/RawThreadWork.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/UnixFileGuard.h"

namespace rawwork {

namespace {

// The battery's normal-mode exchange in I2C_PST's five slots, as the interface makes it: at the
// send step the target's selection and the one-byte housekeeping request, at the reply request
// the selection and the 23-byte read, at the read step the reply's check. The handler's
// constants are repeated here: the raw side must not call the handler's code.
void batteryExchange(size_t wake) {
  constexpr uintptr_t ADDRESS = 0x07;
  constexpr uint8_t GET_HOUSEKEEPING = 0x09;
  constexpr size_t REPLY_LENGTH = 23;
  static const DeviceFileSeam& seam = devicefile::seam();
  static const int fd = openDeviceFileQuietly("/dev/i2c-kelu", O_RDWR | O_CLOEXEC, seam);
  static uint8_t reply[REPLY_LENGTH];
  static ssize_t replyLength = -1;
  if (fd < 0) _exit(9);
  switch (wake) {
    case 1:
      if (seam.ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(ADDRESS)) < 0 ||
          seam.write(fd, &GET_HOUSEKEEPING, 1) != 1) {
        _exit(10);
      }
      break;
    case 3:
      if (seam.ioctl(fd, I2C_SLAVE, reinterpret_cast<void*>(ADDRESS)) < 0) _exit(10);
      replyLength = seam.read(fd, reply, REPLY_LENGTH);
      break;
    case 4: {
      // The whole reply, no error reported; its big-endian fields taken out as the handler takes
      // them into its set.
      if (replyLength != static_cast<ssize_t>(REPLY_LENGTH) || reply[1] != 0) _exit(11);
      static uint16_t fields[(REPLY_LENGTH - 2) / 2];
      uint32_t sum = 0;
      for (size_t i = 0; i < sizeof(fields) / sizeof(fields[0]); i++) {
        fields[i] = static_cast<uint16_t>(reply[2 + 2 * i] << 8 | reply[3 + 2 * i]);
        sum += fields[i];
      }
      // Kept where the compiler cannot drop the work, as the handler's set keeps its values.
      static volatile uint32_t kept = 0;
      kept = kept + sum;
      replyLength = -1;
      break;
    }
    default:
      break;
  }
}

}  // namespace

Work busWorkOf(const std::string& task, size_t wakes) {
  if (task == "I2C_PST") {
    // The battery's exchange is laid on the sequence's five slot times.
    if (wakes != 5) {
      fprintf(stderr, "raw program: I2C_PST has %zu slot times, not 5\n", wakes);
      _exit(12);
    }
    return batteryExchange;
  }
  return {};
}

}  // namespace rawwork
