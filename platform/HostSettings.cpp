/*
 * Reads the host's run root from the environment on the first settings() call and puts it before
 * absolute board paths, while relative paths pass through as they are.
 */
#include "platform/HostSettings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

Settings load() {
  Settings s;
#ifdef RUZA_PROFILE_HOST
  const char* root = getenv("RUZA_ROOT");
  if (root != nullptr) {
    s.root = root;
    while (!s.root.empty() && s.root.back() == '/') s.root.pop_back();
  }
  s.tcpBindAddress = HOST_BIND_ADDRESS;
#endif
  return s;
}

}  // namespace

const Settings& settings() {
  static const Settings loaded = load();
  return loaded;
}

bool resolvePath(const char* boardPath, char* out, size_t outSize) {
  if (boardPath == nullptr || out == nullptr || outSize == 0) return false;
  const std::string& root = settings().root;
  int len = 0;
  if (boardPath[0] == '/' && !root.empty()) {
    len = snprintf(out, outSize, "%s%s", root.c_str(), boardPath);
  } else {
    len = snprintf(out, outSize, "%s", boardPath);
  }
  // snprintf returns the full length without the terminator, so a result of 16 characters needs
  // outSize 17; at 16 the text is cut and the answer is false.
  return len >= 0 && static_cast<size_t>(len) < outSize;
}

std::string resolvePath(const char* boardPath) {
  if (boardPath == nullptr) return {};
  const std::string& root = settings().root;
  if (boardPath[0] == '/' && !root.empty()) return root + boardPath;
  return boardPath;
}

}  // namespace platform
