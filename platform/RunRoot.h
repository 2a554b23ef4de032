#pragma once

#include <string>

// The run directory of the host profile: every fixed absolute path of the board lives below it
// (see HostSettings.h), and it holds the folder of simulated board tools. On the board there
// is no run directory and nothing here does anything.
namespace platform {

// "<root>/bin" on the host; "" on the board or when the host has no run directory.
std::string toolFolder();

// Creates the run directory's fixed folders ("/dev", "/sys/class/uio", "/tmp", "/mnt") and the
// tool folder, and puts the tool folder first on PATH, so shell commands find the simulated
// board tools (BoardTools.h links them there) before the machine's own. Safe to call more than
// once. False, with the reason in error, when the root cannot be written, a folder cannot be
// made or the host has no run directory: the host then never falls back on the machine's paths.
bool prepareRunRoot(std::string* error = nullptr);

// Creates every missing folder of an absolute path.
bool makeFolders(const std::string& path);

}  // namespace platform
