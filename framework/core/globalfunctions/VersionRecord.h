#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>

// major.minor.revision and an optional build suffix, which the record does not own.
struct VersionRecord {
  static constexpr size_t MAX_SUFFIX_LEN = 15;

  int32_t major = 0;
  int32_t minor = 0;
  int32_t revision = 0;
  const char* suffix = nullptr;

  constexpr VersionRecord(int32_t major, int32_t minor, int32_t revision,
                          const char* suffix = nullptr)
      : major(major), minor(minor), revision(revision), suffix(suffix) {}

  // Writes "M.m.r" and "-suffix" into the buffer, always terminated within bufferSize.
  void toText(char* buffer, size_t bufferSize) const;
};

std::ostream& operator<<(std::ostream& out, const VersionRecord& version);

namespace version {
// The software and the framework, as printed at start-up and written to the version file.
extern const VersionRecord RUZA;
extern const VersionRecord VOLN;
}  // namespace version
