/*
 * Maps a board path to the path to open through a swappable resolver, by default one that copies
 * it unchanged.
 */
#include "hal/linux/FixedPaths.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<PathResolver> activeResolver{&FixedPaths::identity};
}

bool FixedPaths::identity(const char* boardPath, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return false;
  out[0] = '\0';
  if (boardPath == nullptr) return false;
  int len = snprintf(out, outSize, "%s", boardPath);
  // snprintf returns the full length without the zero: "/mnt/sd0" has 8 characters, so it needs 9
  // bytes and fails with 8. A cut path could name another file.
  if (len < 0 || static_cast<size_t>(len) >= outSize) {
    out[0] = '\0';
    return false;
  }
  return true;
}

void FixedPaths::setResolver(PathResolver resolver) {
  activeResolver.store(resolver != nullptr ? resolver : &FixedPaths::identity);
}

bool FixedPaths::resolve(const char* boardPath, char* out, size_t outSize) {
  if (!activeResolver.load()(boardPath, out, outSize)) {
    // Clears whatever a failing resolver left behind.
    if (out != nullptr && outSize > 0) out[0] = '\0';
    return false;
  }
  return true;
}

std::string FixedPaths::resolve(const char* boardPath) {
  // Paths of this system are short; PATH_MAX bounds what open() takes anyway.
  char out[4096];
  if (!resolve(boardPath, out, sizeof(out))) return {};
  return out;
}
