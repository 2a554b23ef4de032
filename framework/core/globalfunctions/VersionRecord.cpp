/*
 * Renders a version as dotted text with an optional suffix, either into a bounded buffer or onto a
 * stream, and defines the two version constants. Both forms take the suffix length from
 * suffixLength, so they give the same text whenever the buffer is large enough.
 */
#include "framework/core/globalfunctions/VersionRecord.h"

#include <cstdio>
#include <cstring>

namespace {
// The suffix never exceeds MAX_SUFFIX_LEN characters in print.
int suffixLength(const char* suffix) {
  return static_cast<int>(strnlen(suffix, VersionRecord::MAX_SUFFIX_LEN));
}
}  // namespace

void VersionRecord::toText(char* buffer, size_t bufferSize) const {
  if (buffer == nullptr || bufferSize == 0) return;
  int len = snprintf(buffer, bufferSize, "%d.%d.%d", static_cast<int>(major),
                     static_cast<int>(minor), static_cast<int>(revision));
  // snprintf returns the length the full text needs, so a value of bufferSize or more means the
  // numbers were already cut and no suffix fits: 1.13.0 needs 6 characters plus the terminator.
  if (suffix != nullptr && len >= 0 && static_cast<size_t>(len) < bufferSize) {
    snprintf(buffer + len, bufferSize - static_cast<size_t>(len), "-%.*s", suffixLength(suffix),
             suffix);
  }
}

std::ostream& operator<<(std::ostream& out, const VersionRecord& version) {
  out << std::dec << version.major << "." << version.minor << "." << version.revision;
  if (version.suffix != nullptr) {
    out << "-";
    out.write(version.suffix, suffixLength(version.suffix));
  }
  return out;
}

#ifndef RUZA_VERSION_SUFFIX
#define RUZA_VERSION_SUFFIX nullptr
#endif
#ifndef VOLN_VERSION_SUFFIX
#define VOLN_VERSION_SUFFIX nullptr
#endif

namespace version {
const VersionRecord RUZA(1, 13, 0, RUZA_VERSION_SUFFIX);
const VersionRecord VOLN(5, 0, 0, VOLN_VERSION_SUFFIX);
}  // namespace version
