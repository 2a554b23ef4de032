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
// costs no path lookup. A file that went away (a device read error, or a name removed or
// replaced in the folder, which one inotify descriptor reports) is opened again. A text read
// again unchanged keeps its converted value. A failure that repeats every cycle prints its line
// once, then a count.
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
  // A text and what it converted to, as one of the two number kinds.
  struct Conversion {
    char text[15] = {};
    bool asFloat = false;
    bool valid = false;
    ReturnCode result = RESULT_FAILED;
    float floatValue = 0;
    int intValue = 0;
  };
  struct File {
    const char* boardPath;
    std::string path;
    int fd = -1;
    Conversion last;
    RepeatedLine openFailed{QUIET_MS};
    RepeatedLine readFailed{QUIET_MS};
  };
  static constexpr uint32_t QUIET_MS = 60000;

  File* fileOf(const char* boardPath);
  bool open(File& file);
  void drop(File& file);
  // Drains the folder's change events: any name removed or replaced there (or the
  // folder itself going) drops every kept descriptor. One read per reading, not a call per
  // file; without a watch the files are checked one by one.
  void noticeChanges();
  // The file's first characters into buf (zero-ended); false with the warnings.
  bool readText(File& file, char (&buf)[15]);
  // The file's value, converted again only when its text changed.
  template <typename T>
  ReturnCode readValue(const char* path, T& value);
  ReturnCode readVoltage(const char* rawPath, const char* scalePath, float& voltage);

  std::array<File, 7> files;
  std::string folder;
  int changesFd = -1;
  int folderWatch = -1;
};
