#pragma once

#include <array>
#include <string>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/serviceinterface/RepeatedLine.h"

// The processor's on-chip analog monitor, read from the sysfs files of its IIO device and
// converted to degrees Celsius and millivolts.
namespace xadc {
constexpr const char* IIO_DEVICE = "/sys/bus/iio/devices/iio:device1";
constexpr const char* TEMP_RAW = "/sys/bus/iio/devices/iio:device1/in_temp0_raw";
constexpr const char* TEMP_OFFSET = "/sys/bus/iio/devices/iio:device1/in_temp0_offset";
constexpr const char* TEMP_SCALE = "/sys/bus/iio/devices/iio:device1/in_temp0_scale";
constexpr const char* VCCINT_RAW = "/sys/bus/iio/devices/iio:device1/in_voltage0_vccint_raw";
constexpr const char* VCCINT_SCALE = "/sys/bus/iio/devices/iio:device1/in_voltage0_vccint_scale";
constexpr const char* VCCPINT_RAW = "/sys/bus/iio/devices/iio:device1/in_voltage3_vccpint_raw";
constexpr const char* VCCPINT_SCALE =
    "/sys/bus/iio/devices/iio:device1/in_voltage3_vccpint_scale";
}  // namespace xadc

// Keeps the seven files open and reads each from its start with pread: a reading every 0.4 s
// costs no path lookup. A file that went away (a deleted file, a device read error) is opened
// again. A failure that repeats every cycle prints its line once, then a count.
class Xadc {
 public:
  Xadc();
  virtual ~Xadc();
  Xadc(const Xadc&) = delete;
  Xadc& operator=(const Xadc&) = delete;

  // Each stops at its first failed read and then leaves its output as it was.
  ReturnCode getTemperature(float& temperature);
  ReturnCode getVccPint(float& vccPint);
  ReturnCode getVccInt(float& vccInt);

  // Reads at most 14 characters of the file's first line; a text that is no number is
  // RESULT_FAILED and leaves the value as it was.
  ReturnCode readValFromFile(const char* path, float& value);
  ReturnCode readValFromFile(const char* path, int& value);

  // Prints the counts of repeated failures that have ended; once per cycle.
  void settle();

 private:
  struct File {
    const char* boardPath;
    std::string path;
    int fd = -1;
    RepeatedLine openFailed{QUIET_MS};
    RepeatedLine readFailed{QUIET_MS};
  };
  static constexpr uint32_t QUIET_MS = 60000;

  File* fileOf(const char* boardPath);
  bool open(File& file);
  // The file's first characters into buf (zero-ended); false with the warnings.
  bool readText(const char* path, char (&buf)[15]);
  ReturnCode readVoltage(const char* rawPath, const char* scalePath, float& voltage);

  std::array<File, 7> files;
};
