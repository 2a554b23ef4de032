#pragma once

#include <cstddef>
#include <string>
#include <vector>

// UIO devices of the host: under the run directory a regular file per device, in which map N
// starts at N pages (where the UIO driver puts it), and the sysfs size file of every map.
// Mapping the file gives the flight code and the simulators the same memory.
namespace platform {

// boardDevice: "/dev/uioN". Each map must fit below the next map's start. Zero-fills a new
// file; an existing file keeps its contents. False when a file cannot be made.
bool createUioDevice(const std::string& boardDevice, const std::vector<size_t>& mapSizes);

}  // namespace platform
