#pragma once

#include <cstddef>
#include <string>

// Where a fixed absolute path of the board ("/dev/...", "/sys/...", "/mnt/sd0") lives. On the
// board it stands as it is; the host profile installs a resolver that puts it under the run
// directory. Tests install their own.
using PathResolver = bool (*)(const char* boardPath, char* out, size_t outSize);

class FixedPaths {
 public:
  // Writes the path to open into out; false when it does not fit (out then holds "").
  static bool resolve(const char* boardPath, char* out, size_t outSize);
  // Empty when the path cannot be resolved.
  static std::string resolve(const char* boardPath);

  // Passing nullptr restores the board's identity mapping.
  static void setResolver(PathResolver resolver);
  static bool identity(const char* boardPath, char* out, size_t outSize);
};
