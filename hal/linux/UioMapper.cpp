/*
 * Maps one memory region of a UIO device and hands out its address as a pointer to 32-bit words.
 * getMappedAdress opens the device node, asks getMapSize for the length sysfs reports for the
 * region, and passes both to mmap. Each path goes through FixedPaths::resolve first, and an empty
 * result counts as a failed open. The descriptor is held only for the length of the call.
 */
#include "hal/linux/UioMapper.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "framework/core/serviceinterface/OsError.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"

namespace {

// The open and the mapping of a UIO device: a missing, forbidden or vanished device is
// reported with the system's error.
constexpr oserror::Row OPEN_ERRORS[] = {
    {ENOENT, RESULT_FAILED, true, "open"}, {EACCES, RESULT_FAILED, true, "open"},
    {ENODEV, RESULT_FAILED, true, "open"}, {ENXIO, RESULT_FAILED, true, "open"},
    {EBUSY, RESULT_FAILED, true, "open"},  {EMFILE, RESULT_FAILED, true, "open"},
};
constexpr oserror::Row MAP_ERRORS[] = {
    {EINVAL, RESULT_FAILED, true, "mmap"}, {ENOMEM, RESULT_FAILED, true, "mmap"},
    {EACCES, RESULT_FAILED, true, "mmap"}, {ENODEV, RESULT_FAILED, true, "mmap"},
    {EPERM, RESULT_FAILED, true, "mmap"},
};

}  // namespace

UioMapper::UioMapper(std::string uioFile, int mapNum) : uioFile(std::move(uioFile)), mapNum(mapNum) {}

ReturnCode UioMapper::getMappedAdress(uint32_t** address, UioPermissions permissions) {
  if (address == nullptr) {
    return RESULT_FAILED;
  }
  *address = nullptr;
  std::string path = FixedPaths::resolve(uioFile.c_str());
  int fd = path.empty() ? -1 : open(path.c_str(), O_RDWR);
  if (fd < 0) {
    // With an empty path open was not called and errno says nothing about this failure, so
    // ENAMETOOLONG stands in for it.
    return oserror::translate(OPEN_ERRORS, path.empty() ? ENAMETOOLONG : errno, "UioMapper",
                              "getMappedAdress");
  }
  size_t size = 0;
  ReturnCode result = getMapSize(&size);
  if (result != RESULT_OK) {
    close(fd);
    return result;
  }
  // Starting at MAP_FAILED sends a skipped mmap down the same failure path; mapError then stays 0
  // and no system error is translated.
  void* mapped = MAP_FAILED;
  int mapError = 0;
  // A map of size 0 has nothing to reach; mmap would refuse it anyway.
  if (size > 0 && mapNum >= 0) {
    // UIO takes the offset as a map number, not as a position: map N is chosen by N pages, so map
    // 1 with 4096-byte pages needs offset 4096.
    off_t offset = static_cast<off_t>(mapNum) * getpagesize();
    mapped = mmap(nullptr, size, static_cast<int>(permissions), MAP_SHARED, fd, offset);
    // Saved before close, which may overwrite errno.
    mapError = mapped == MAP_FAILED ? errno : 0;
  }
  // The mapping keeps its own reference to the device.
  close(fd);
  if (mapped == MAP_FAILED) {
    errorStream << "UioMapper::getMappedAdress: Failed to map physical address of uio device "
                << uioFile << " and map" << mapNum << std::endl;
    if (mapError != 0) {
      oserror::translate(MAP_ERRORS, mapError, "UioMapper", "getMappedAdress");
    }
    return RESULT_FAILED;
  }
  *address = static_cast<uint32_t*>(mapped);
  return RESULT_OK;
}

ReturnCode UioMapper::getMapSize(size_t* size) {
  if (size == nullptr) {
    return RESULT_FAILED;
  }
  // A name too short to hold "/dev/" leaves an empty device name: the size file is not found.
  std::string device = uioFile.size() > DEV_PREFIX_LENGTH ? uioFile.substr(DEV_PREFIX_LENGTH) : "";
  // "/dev/uio0" with map 1 gives "/sys/class/uio/uio0/maps/map1/size".
  std::string sizePath =
      "/sys/class/uio/" + device + "/maps/map" + std::to_string(mapNum) + "/size";
  std::string resolved = FixedPaths::resolve(sizePath.c_str());
  FILE* file = resolved.empty() ? nullptr : fopen(resolved.c_str(), "r");
  if (file == nullptr) {
    errorStream << "UioMapper::getMapSize: Failed to open file " << sizePath << std::endl;
    return RESULT_FAILED;
  }
  char word[16]{};
  if (fscanf(file, "%15s", word) != 1) {
    errorStream << "UioMapper::getMapSize: Failed with error code " << errno
                << " to read size string from file " << sizePath << std::endl;
    fclose(file);
    return RESULT_FAILED;
  }
  fclose(file);
  // strtoull reports an overflow through errno and does not reset it on success, so an old value
  // would look like a failure.
  errno = 0;
  char* end = nullptr;
  unsigned long long value = strtoull(word, &end, 16);
  // Base 16 accepts a "0x" prefix, so "0x1000" gives 4096. The whole word must be consumed, and a
  // minus sign is refused because strtoull would wrap "-1" to a huge size.
  if (errno != 0 || end == word || *end != '\0' || word[0] == '-') {
    errorStream << "UioMapper::getMapSize: Failed with error code " << errno << "to convert "
                << "size of map" << mapNum << " to integer" << std::endl;
    return RESULT_FAILED;
  }
  *size = static_cast<size_t>(value);
  return RESULT_OK;
}
