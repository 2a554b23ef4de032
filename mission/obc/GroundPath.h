#pragma once

#include <sys/stat.h>

#include <string>

#include "framework/core/returnvalues/ReturnCode.h"
#include "mission/obc/FilesystemHelper.h"

// The on-board computer's one check of a path that comes from the ground. Every entry point
// that takes a path in a telecommand (the core controller's listing, the file system handler's
// operations, the payload computer's and the star tracker's file commands) resolves it here
// before anything is opened, created or run.
//
// A path passes when it is an absolute board path of the portable file name characters, no
// longer than MAX_PATH_LENGTH, without "..", below one of the allowed roots (the SD card mount
// points, and "/tmp" where a command names it) at a path-component boundary, on a mounted card,
// and, for a change, not one of the computer's own state files. The parent folder is then
// opened beneath its root without following any symbolic link (openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, else the real path of the parent checked against
// the root's), and the last component is opened with O_NOFOLLOW | O_NONBLOCK and checked with
// fstat. A refusal prints one line and changes nothing.
namespace FilesystemHelper {

// The path is not one the ground may name (outside the roots, "..", a symbolic link, a state
// file, a character or length outside the rules, a file of the wrong kind).
static constexpr ReturnCode PATH_NOT_ALLOWED = makeReturnCode(ifid::FILE_SYSTEM_HELPER, 0xA2);

static constexpr size_t MAX_PATH_LENGTH = 255;

struct PathRoots {
  bool cards = true;  // "/mnt/sd0" and "/mnt/sd1"
  bool tmp = false;   // "/tmp"
};

enum class PathUse {
  READ,    // looked at or listed; state files may be read
  CHANGE,  // written, created, removed or renamed
};

// A checked path: the parent folder opened beneath its root, and the last component.
class GroundPath {
 public:
  GroundPath() = default;
  ~GroundPath();
  GroundPath(const GroundPath&) = delete;
  GroundPath& operator=(const GroundPath&) = delete;

  // The folder holding the last component (O_PATH); -1 before a successful check.
  int parentFd() const { return parent; }
  // The last component; empty when the path is the root itself.
  const std::string& name() const { return last; }
  // The normalised board path, and the path this profile opens for it.
  const std::string& boardPath() const { return board; }
  const std::string& openPath() const { return open; }

  // Whether anything stands at the path (a symbolic link is not followed); its kind in info.
  bool exists(struct stat* info = nullptr) const;
  // Opens the checked path as a regular file (flags from O_WRONLY, O_RDWR, O_APPEND, O_CREAT,
  // O_EXCL, O_TRUNC; O_TRUNC is applied only once the file is known to be regular). Returns the
  // descriptor or -1 with errno; a file of another kind is closed and gives errno EINVAL.
  int openRegular(int flags, mode_t mode = 0644) const;
  // Opens the checked path as a folder (O_RDONLY | O_DIRECTORY); -1 with errno otherwise.
  int openDirectory() const;

 private:
  friend ReturnCode checkGroundPath(const std::string&, PathRoots, PathUse, const char*,
                                    GroundPath&);
  int parent = -1;
  std::string last;
  std::string board;
  std::string open;
};

// RESULT_OK with `out` filled; PATH_NOT_ALLOWED or SD_CARD_NOT_MOUNTED with one warning line
// naming `context` and the reason.
ReturnCode checkGroundPath(const std::string& boardPath, PathRoots roots, PathUse use,
                           const char* context, GroundPath& out);

// The one line of a refusal: the context, the path as a log line may show it and the reason;
// answers PATH_NOT_ALLOWED. For the kind checks the callers make after opening.
ReturnCode refusePath(const char* context, const std::string& path, const char* reason);

// Whether the path names one of the computer's own state files on a card (the reboot, version
// and time files and the payload PCDU's parameter file under "conf"), compared as the cards'
// vfat compares names, without regard to case.
bool isStateFile(const std::string& boardPath);

// For tests: take the fallback resolution even where the kernel has openat2.
void setOpenat2Allowed(bool allowed);

}  // namespace FilesystemHelper
