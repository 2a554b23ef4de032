/*
 * Builds on disk what a UIO driver would show: a device file holding the maps at page-sized steps,
 * and a sysfs size file per map. The layout is checked before anything is written; a later failure
 * leaves the files made so far.
 */
#include "platform/SimulatedUio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "platform/HostSettings.h"
#include "platform/RunRoot.h"

namespace platform {

namespace {

constexpr size_t DEV_PREFIX_LENGTH = 5;  // "/dev/"

bool writeSizeFile(const std::string& folder, size_t size) {
  if (!makeFolders(folder)) return false;
  FILE* file = fopen((folder + "/size").c_str(), "w");
  if (file == nullptr) return false;
  bool written = fprintf(file, "0x%08zx\n", size) > 0;
  // Closed even after a failed write; buffered data may also fail as late as this flush.
  return fclose(file) == 0 && written;
}

}  // namespace

bool createUioDevice(const std::string& boardDevice, const std::vector<size_t>& mapSizes) {
  if (boardDevice.size() <= DEV_PREFIX_LENGTH || boardDevice.compare(0, 5, "/dev/") != 0) {
    return false;
  }
  // Without a run directory the path would be the machine's own /dev.
  if (settings().root.empty()) return false;
  const size_t page = static_cast<size_t>(getpagesize());
  size_t fileSize = 0;
  for (size_t map = 0; map < mapSizes.size(); map++) {
    // Maps are page-aligned: a larger one would overlap the next.
    if (map + 1 < mapSizes.size() && mapSizes[map] > page) return false;
    // With 4096-byte pages, five maps of 0x1000 end at 4 x 4096 + 4096 = 20480 bytes. The last map
    // may be longer than a page.
    fileSize = map * page + mapSizes[map];
  }
  std::string devicePath = resolvePath(boardDevice.c_str());
  size_t slash = devicePath.rfind('/');
  if (slash == std::string::npos || !makeFolders(devicePath.substr(0, slash))) return false;
  int fd = open(devicePath.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) return false;
  struct stat info {};
  bool sized = fstat(fd, &info) == 0;
  // Grows a short file with zeros and leaves a longer one uncut, since its memory may be mapped
  // elsewhere.
  if (sized && static_cast<size_t>(info.st_size) < fileSize) {
    sized = ftruncate(fd, static_cast<off_t>(fileSize)) == 0;
  }
  close(fd);
  if (!sized) return false;
  std::string sysfs =
      resolvePath(("/sys/class/uio/" + boardDevice.substr(DEV_PREFIX_LENGTH)).c_str());
  for (size_t map = 0; map < mapSizes.size(); map++) {
    if (!writeSizeFile(sysfs + "/maps/map" + std::to_string(map), mapSizes[map])) return false;
  }
  return true;
}

}  // namespace platform
