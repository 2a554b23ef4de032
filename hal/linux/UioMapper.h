#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/returnvalues/ReturnCode.h"

// Protection of a mapping, handed to mmap unchanged: read 1, write 2.
enum class UioPermissions : int { READ_ONLY = 1, WRITE_ONLY = 2, READ_WRITE = 3 };

// Maps one memory region (map N) of a Linux UIO device into the process. A mapping stays valid
// until the process ends. A failed mapping leaves the out pointer null, so its user can refuse
// to work instead of touching it.
class UioMapper {
 public:
  // uioFile: "/dev/" and the device name, such as "/dev/uio0".
  UioMapper(std::string uioFile, int mapNum = 0);
  virtual ~UioMapper() = default;

  ReturnCode getMappedAdress(uint32_t** address, UioPermissions permissions);
  ReturnCode getMapSize(size_t* size);

 private:
  static constexpr size_t DEV_PREFIX_LENGTH = 5;  // "/dev/"

  std::string uioFile;
  int mapNum = 0;
};
