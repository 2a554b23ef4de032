/*
 * Replaces a file by writing its temporary beside it, syncing that, renaming it over the target
 * and then syncing the folder, in this order: a rename before the fsync could leave the new name
 * on unwritten data after a power loss. Errno is kept across the clean-up calls, so the caller
 * sees the failure that mattered.
 */
#include "mission/obc/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace atomicfile {

namespace {

bool writeAll(int fd, const std::string& contents) {
  size_t done = 0;
  while (done < contents.size()) {
    ssize_t n = write(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO gives the caller something to report.
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool syncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // "/conf/time.txt" gives "/conf", "/time.txt" gives "/" and "time.txt" gives ".".
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems refuse fsync on a folder; the rename has happened all the same.
  bool synced = fsync(fd) == 0 || errno == EINVAL;
  int error = errno;
  close(fd);
  errno = error;
  return synced;
}

}  // namespace

std::string temporaryOf(const std::string& path) { return path + ".tmp"; }

std::string keptCopyOf(const std::string& path) { return path + ".prev"; }

bool replace(const std::string& path, const std::string& contents) {
  const std::string temporary = temporaryOf(path);
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = writeAll(fd, contents) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    if (written) error = errno;
    unlink(temporary.c_str());
    errno = error;
    return false;
  }
  return syncFolderOf(path);
}

bool commitTemporary(const std::string& path) {
  const std::string temporary = temporaryOf(path);
  // Without O_CREAT a temporary the caller never made fails here, before the target is touched.
  int fd = open(temporary.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && synced) {
    synced = false;
    error = errno;
  }
  if (!synced || rename(temporary.c_str(), path.c_str()) != 0) {
    if (synced) error = errno;
    errno = error;
    return false;
  }
  return syncFolderOf(path);
}

bool replaceKeepingCopy(const std::string& path, const std::string& contents) {
  // The copy is written after the main file is in place, so the two are never being replaced at
  // once.
  return replace(path, contents) && replace(keptCopyOf(path), contents);
}

}  // namespace atomicfile
