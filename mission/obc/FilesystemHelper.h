#pragma once

#include <string>

#include "framework/core/returnvalues/ReturnCode.h"

// Checks of file paths, kept with the SD card manager.
namespace FilesystemHelper {

static constexpr ReturnCode SD_CARD_NOT_MOUNTED = makeReturnCode(ifid::FILE_SYSTEM_HELPER, 0xA0);
static constexpr ReturnCode FILE_DOES_NOT_EXIST_ON_FS =
    makeReturnCode(ifid::FILE_SYSTEM_HELPER, 0xA1);

// A path on a card's mount point (a board path, or the path as this profile opens it; the
// prefix matches only at a component boundary) needs that card mounted; every other path passes
// without reading the status file. Ground-supplied paths go through checkGroundPath
// (GroundPath.h), which calls this.
ReturnCode checkPath(const std::string& path);
// Whether anything, of any kind, exists at the path.
ReturnCode fileExists(const std::string& path);

}  // namespace FilesystemHelper
