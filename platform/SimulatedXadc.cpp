/*
 * Writes a small set of sysfs-style text files with fixed raw, offset and scale readings below the
 * run directory; in builds without RUZA_PROFILE_HOST it just reports success.
 */
#include "platform/SimulatedXadc.h"

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/HostSettings.h"

namespace platform {

bool prepareSimulatedXadc() {
#ifdef RUZA_PROFILE_HOST
  const std::string& root = settings().root;
  if (root.empty()) return false;
  std::string dir = root + "/sys/bus/iio/devices/iio:device1";
  std::error_code ec;
  // The error_code form reports a failure without throwing; an existing directory is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  // (2503 - 2219) x 123.040771 / 1000 = 34.9 degrees; 1365 x 0.732421875 = 999.8 mV.
  const std::pair<const char*, const char*> files[] = {
      {"in_temp0_raw", "2503"},
      {"in_temp0_offset", "-2219"},
      {"in_temp0_scale", "123.040771"},
      {"in_voltage0_vccint_raw", "1366"},
      {"in_voltage0_vccint_scale", "0.732421875"},
      {"in_voltage3_vccpint_raw", "1365"},
      {"in_voltage3_vccpint_scale", "0.732421875"},
  };
  bool ok = true;
  for (const auto& [name, value] : files) {
    std::string path = dir + "/" + name;
    // Decided file by file, so a deleted one returns with its default while edited ones stay.
    if (std::filesystem::exists(path, ec)) continue;
    std::ofstream out(path);
    out << value << "\n";
    ok = ok && static_cast<bool>(out);
  }
  return ok;
#else
  return true;
#endif
}

}  // namespace platform
