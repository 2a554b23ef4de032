#pragma once

#include <string>

// The one way a file that holds state across a restart is written: the contents go into a
// temporary file in the same folder, which is fsynced, renamed over the old file, and the folder
// fsynced. A reader sees the old contents or the new, never a part; a kill at any moment loses
// at most the write in progress.
namespace atomicfile {

// The temporary file of a path, and its kept copy.
std::string temporaryOf(const std::string& path);
std::string keptCopyOf(const std::string& path);

// False with errno when anything failed; the old file then stands as it was.
bool replace(const std::string& path, const std::string& contents);

// For a file built up in pieces (a dump written as its packets come): the temporary of `path`,
// filled by the caller, is fsynced and renamed over `path`, and the folder fsynced. False with
// errno when anything failed; `path` then stands as it was.
bool commitTemporary(const std::string& path);

// As replace, then the same contents replace the kept copy too, so that a file found unreadable
// later still has its last good state beside it.
bool replaceKeepingCopy(const std::string& path, const std::string& contents);

}  // namespace atomicfile
