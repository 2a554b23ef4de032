/*
 * Turns a path string into an open descriptor of its parent folder plus one final name, so that
 * later opens start from the folder that was checked instead of walking the string again.
 * checkGroundPath runs the text checks first, then the mount check, then opens the folder, and
 * fills the GroundPath as its last step. The members exists, openRegular and openDirectory work
 * relative to that descriptor and fail while it is -1. Apart from that object, the only state kept
 * between calls is the atomic switch that chooses kernel or realpath resolution.
 */
#include "mission/obc/GroundPath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"

namespace FilesystemHelper {

namespace {

std::atomic<bool> openat2Allowed{true};

// Names the computer keeps its state in, below a card's "conf" folder; their temporary and kept
// copies start with the same name.
constexpr const char* STATE_FILES[] = {"reboot.txt", "version.txt", "time.txt", "plpcdu.json"};
// Board paths, not the paths this profile opens: the text checks compare against these, and
// FixedPaths::resolve maps the chosen root afterwards.
constexpr const char* CARD_ROOTS[] = {"/mnt/sd0", "/mnt/sd1"};
constexpr const char* TMP_ROOT = "/tmp";

// The POSIX portable file name characters and the separator: nothing a shell, a log line or
// another program's option parser could read as more than a name.
bool portable(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-' || c == '/';
}

// The root must carry no trailing slash. For "/tmpfile" and "/tmp" the first four characters
// agree, but the next one is 'f' and not '/', so the answer is false.
bool below(const std::string& path, const std::string& root) {
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// The path as a log line may show it: printable characters only, cut to a readable length.
std::string shown(const std::string& path) {
  std::string out;
  for (char c : path) {
    // Tested before each append: a path of 40 characters is shown whole, one of 41 as its first 40
    // and "...".
    if (out.size() >= 40) {
      out += "...";
      break;
    }
    auto u = static_cast<unsigned char>(c);
    out += (u >= 0x20 && u < 0x7F) ? c : '?';
  }
  return out;
}

}  // namespace

ReturnCode refusePath(const char* context, const std::string& path, const char* reason) {
  warningStream << (context != nullptr ? context : "FilesystemHelper") << ": Path \""
                << shown(path) << "\" refused: " << reason << std::endl;
  return PATH_NOT_ALLOWED;
}

namespace {

ReturnCode refuse(const char* context, const std::string& path, const char* reason) {
  return refusePath(context, path, reason);
}

// Splits into components, dropping empty and "." ones; false at a "..".
bool normalise(const std::string& path, std::string& out) {
  out.clear();
  // "/mnt//sd0/./a/" comes out as "/mnt/sd0/a". A relative "a/b" would come out as "/a/b", which
  // is why checkGroundPath tests for the leading slash before calling this.
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    // Only the exact component is refused; a name such as "..a" passes.
    if (part == "..") return false;
    if (!part.empty() && part != ".") out += "/" + part;
    start = end + 1;
  }
  if (out.empty()) out = "/";
  return true;
}

int openBeneathKernel(int rootFd, const std::string& relative) {
  // The zeroed struct matters: openat2 rejects a non-zero mode when no file is to be created.
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof(how)));
}

// Without openat2: the real path of the folder must still lie below the root's real path.
int openBeneathRealpath(const std::string& rootOpen, const std::string& relative) {
  char rootReal[PATH_MAX];
  char real[PATH_MAX];
  // The root is resolved too, since it may itself lie behind a link; compared with the unresolved
  // root, every path below it would then be refused.
  if (realpath(rootOpen.c_str(), rootReal) == nullptr) return -1;
  if (realpath((rootOpen + "/" + relative).c_str(), real) == nullptr) return -1;
  if (!below(real, rootReal)) {
    // The code the kernel gives for leaving the root, so the caller treats both ways of resolving
    // alike.
    errno = EXDEV;
    return -1;
  }
  return open(real, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

void setOpenat2Allowed(bool allowed) { openat2Allowed.store(allowed); }

bool isStateFile(const std::string& boardPath) {
  std::string path;
  // A path with ".." has no normal form and answers false; checkGroundPath has already refused
  // such a path before it asks.
  if (!normalise(boardPath, path)) return false;
  for (const char* card : CARD_ROOTS) {
    std::string conf = std::string(card) + "/conf/";
    // vfat folds case: "CONF/REBOOT.TXT" is the same file.
    if (path.size() <= conf.size() || strncasecmp(path.c_str(), conf.c_str(), conf.size()) != 0) {
      continue;
    }
    std::string name = path.substr(conf.size());
    for (const char* state : STATE_FILES) {
      size_t len = std::string(state).size();
      // A prefix match: "reboot.txt.new" counts as "reboot.txt", while "old/reboot.txt" does not.
      if (name.size() >= len && strncasecmp(name.c_str(), state, len) == 0) return true;
    }
  }
  return false;
}

GroundPath::~GroundPath() {
  // The object alone owns the descriptor; copying is deleted, so it is closed once.
  if (parent >= 0) close(parent);
}

bool GroundPath::exists(struct stat* info) const {
  struct stat own {};
  if (parent < 0) return false;
  // An empty last name means the root itself, which is reached as "." from its own descriptor.
  return fstatat(parent, last.empty() ? "." : last.c_str(), info != nullptr ? info : &own,
                 AT_SYMLINK_NOFOLLOW) == 0;
}

int GroundPath::openRegular(int flags, mode_t mode) const {
  if (parent < 0 || last.empty()) {
    errno = parent < 0 ? ENOENT : EISDIR;
    return -1;
  }
  bool truncate = (flags & O_TRUNC) != 0;
  int fd = openat(parent, last.c_str(),
                  (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat info {};
  // The kind is asked of the open descriptor, not of the name, so the answer holds for the very
  // file the caller will use.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  if (truncate && ftruncate(fd, 0) != 0) {
    // close may overwrite errno, so the cause of the failure is kept across it.
    int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  // Back to blocking writes: the non-blocking open only kept a FIFO from stopping the task.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int GroundPath::openDirectory() const {
  if (parent < 0) {
    errno = ENOENT;
    return -1;
  }
  // The parent was opened with O_PATH and cannot be listed, so even the root is opened again, as
  // ".".
  return openat(parent, last.empty() ? "." : last.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

ReturnCode checkGroundPath(const std::string& boardPath, PathRoots roots, PathUse use,
                           const char* context, GroundPath& out) {
  if (boardPath.empty()) return refuse(context, boardPath, "empty");
  if (boardPath.size() > MAX_PATH_LENGTH) return refuse(context, boardPath, "too long");
  // This also refuses an embedded null byte, at which the later c_str() calls would cut the path
  // short.
  for (char c : boardPath) {
    if (!portable(c)) return refuse(context, boardPath, "character outside the file name set");
  }
  if (boardPath[0] != '/') return refuse(context, boardPath, "not absolute");
  std::string path;
  if (!normalise(boardPath, path)) return refuse(context, boardPath, "\"..\"");

  std::string root;
  int card = -1;
  for (int i = 0; i < 2 && roots.cards; i++) {
    if (below(path, CARD_ROOTS[i])) {
      root = CARD_ROOTS[i];
      card = i;
    }
  }
  if (root.empty() && roots.tmp && below(path, TMP_ROOT)) root = TMP_ROOT;
  if (root.empty()) return refuse(context, boardPath, "outside the allowed folders");
  if (use == PathUse::CHANGE && path == root) {
    return refuse(context, boardPath, "an allowed folder itself");
  }
  if (use == PathUse::CHANGE && isStateFile(path)) {
    return refuse(context, boardPath, "a state file of the computer");
  }
  // Without its card a mount point is a plain folder of the file system beneath, and a write would
  // land there.
  if (card >= 0) {
    ReturnCode mounted = checkPath(path);
    if (mounted != RESULT_OK) return mounted;
  }

  std::string rootOpen = FixedPaths::resolve(root.c_str());
  int rootFd = rootOpen.empty() ? -1 : open(rootOpen.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) return refuse(context, boardPath, "its folder cannot be opened");
  // "/mnt/sd0/a/b.txt" gives relative "a/b.txt", folder "a" and name "b.txt"; for the root itself
  // all three are empty.
  std::string relative = path.size() > root.size() ? path.substr(root.size() + 1) : "";
  size_t slash = relative.rfind('/');
  std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash);
  std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);

  // With no folder in between, rootFd itself becomes the parent and must stay open; otherwise it
  // is closed below.
  int parent = rootFd;
  if (!folder.empty()) {
    parent = -1;
    bool fallback = !openat2Allowed.load();
    if (!fallback) {
      parent = openBeneathKernel(rootFd, folder);
      // ENOSYS is a kernel without the call, EPERM can come from a system call filter, and E2BIG
      // means the struct is larger than the kernel knows.
      fallback = parent < 0 && (errno == ENOSYS || errno == EPERM || errno == E2BIG);
    }
    if (fallback) parent = openBeneathRealpath(rootOpen, folder);
    int error = errno;
    close(rootFd);
    if (parent < 0 && (error == ELOOP || error == EXDEV || error == EAGAIN)) {
      return refuse(context, boardPath, "through a symbolic link");
    }
    // A missing folder is no refusal: the check ends with RESULT_OK and parent -1, and the caller
    // then meets ENOENT from openRegular.
    if (parent < 0 && error != ENOENT && error != ENOTDIR) {
      return refuse(context, boardPath, "its folder cannot be opened");
    }
  }
  if (parent >= 0 && !name.empty()) {
    struct stat info {};
    // Nothing at the name is accepted, so that a file can be created there.
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
      close(parent);
      return refuse(context, boardPath,
                    S_ISLNK(info.st_mode) ? "a symbolic link" : "not a regular file or folder");
    }
  }
  // An object used for a second check gives up its earlier descriptor here, and only once the new
  // check has passed.
  if (out.parent >= 0) close(out.parent);
  out.parent = parent;
  out.last = name;
  out.board = path;
  out.open = rootOpen + (relative.empty() ? "" : "/" + relative);
  return RESULT_OK;
}

}  // namespace FilesystemHelper
