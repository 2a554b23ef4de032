#pragma once

#include <cstddef>
#include <string>

// What differs between the board and the host profile, read once from the environment at the
// first call. The board has no settings: it always uses the fixed values.
namespace platform {

// The host's ground link listens on loopback only.
constexpr const char* HOST_BIND_ADDRESS = "127.0.0.1";

struct Settings {
  // Prefix of every fixed absolute path ("" on the board: paths stand as they are).
  std::string root;
  // Address the ground link binds to: every address on the board, loopback on the host.
  const char* tcpBindAddress = nullptr;  // nullptr means every address
};

const Settings& settings();

// Where a fixed absolute path of the board ("/tmp/ruza-running", "/dev/...", "/mnt/sd0", ...)
// lives in this profile. Fails (returns false) when the result does not fit.
bool resolvePath(const char* boardPath, char* out, size_t outSize);
std::string resolvePath(const char* boardPath);

}  // namespace platform
