/*
 * Puts one program behind a fixed set of tool names and later checks that those names still lead
 * to it. installBoardTools links the names, records the program's path, inode, size and
 * modification time in `installed`, then has the board prepared; hostBoardToolsAvailable compares
 * PATH, the links and the program with that record. Installation has to come first, because an
 * empty record makes the check answer false. identityLock guards the record, while BoardLock is a
 * separate file lock for work on the board itself.
 */
#include "platform/BoardTools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/HostSettings.h"
#include "platform/RunRoot.h"

extern char** environ;

namespace fs = std::filesystem;

namespace platform {

namespace {

std::string canonical(const std::string& path) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist yet; on an error the text comes
  // back unresolved, so comparisons then go by spelling.
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path : resolved.string();
}

// The file the shell would run for `name`: the first executable entry of PATH.
std::string lookUp(const char* name) {
  // The answer is the folder, not the file, and empty when no entry matches. With PATH "/a::/b"
  // the tries for "mount" are "/a/mount", "./mount" and "/b/mount"; an unset PATH leaves one empty
  // entry, so the current directory is tried.
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t start = 0;
  for (;;) {
    size_t end = dirs.find(':', start);
    std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos
                                                                   : end - start);
    // An empty entry means the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat info {};
    // A folder can carry the execute bit too, hence the regular-file test; stat follows links, so
    // a linked tool passes.
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return dir.empty() ? std::string(".") : dir;
    }
    if (end == std::string::npos) return {};
    start = end + 1;
  }
}

// The simulated tools' program as the last installation linked it: its path and what it was
// then, so a tool whose program has been replaced or written over is not run.
struct ProgramIdentity {
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
};

std::mutex identityLock;
ProgramIdentity installed;
std::atomic<BoardPreparation> boardPreparation{nullptr};

bool identify(const std::string& path, ProgramIdentity& id) {
  struct stat info {};
  // On failure `id` keeps its old content and errno is left for the caller's message.
  if (stat(path.c_str(), &info) != 0) return false;
  id.path = path;
  id.device = info.st_dev;
  id.inode = info.st_ino;
  id.size = info.st_size;
  id.modified = info.st_mtim;
  return true;
}

// Writing over the program in place keeps its inode but moves the modification time; a replacement
// normally brings another inode.
bool sameProgram(const ProgramIdentity& a, const ProgramIdentity& b) {
  return a.path == b.path && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
}

// A symbolic link whose own text is the target: the installation links each tool to the
// program's resolved path, so the link as made needs no resolution of every component.
bool linksTo(const std::string& link, const std::string& target) {
  char text[PATH_MAX];
  ssize_t length = readlink(link.c_str(), text, sizeof(text));
  // readlink adds no terminator, so length and bytes are compared; -1 is ruled out before the
  // cast.
  return length > 0 && static_cast<size_t>(length) == target.size() &&
         memcmp(text, target.data(), target.size()) == 0;
}

}  // namespace

// Waits until the lock is free. flock belongs to the open file, so two BoardLock objects in one
// process exclude each other as well. O_CREAT makes the file but not "sim", so a missing folder
// ends in held() false.
BoardLock::BoardLock(const std::string& root)
    : fd(open((root + "/sim/board.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
  if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
    close(fd);
    fd = -1;
  }
}

BoardLock::~BoardLock() {
  if (fd >= 0) close(fd);
}

bool isUsableRoot(const std::string& root) {
  if (root.size() < 2 || root[0] != '/') return false;
  for (char c : root) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '/' || c == '-';
    if (!ok) return false;
  }
  // "/tmp/.." passes the character test but resolves to "/".
  return canonical(root) != "/";
}

void setBoardPreparation(BoardPreparation prepare) { boardPreparation.store(prepare); }

bool installBoardTools(const std::string& root, const std::string& toolDir,
                       const std::string& program, std::string& error) {
  if (!isUsableRoot(root)) {
    error = "run root \"" + root + "\" is not usable";
    return false;
  }
  if (access(program.c_str(), X_OK) != 0) {
    error = "board tools program " + program + " missing: " + strerror(errno);
    return false;
  }
  std::error_code ec;
  fs::create_directories(toolDir, ec);
  if (ec) {
    error = "cannot create " + toolDir + ": " + ec.message();
    return false;
  }
  std::string target = canonical(program);
  for (const char* name : BOARD_TOOL_NAMES) {
    fs::path link = fs::path(toolDir) / name;
    // A failed removal is not reported here: the old entry makes create_symlink fail, and its
    // error overwrites `ec`.
    fs::remove(link, ec);
    fs::create_symlink(target, link, ec);
    if (ec) {
      error = "cannot link " + link.string() + ": " + ec.message();
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> guard(identityLock);
    if (!identify(target, installed)) {
      error = "cannot examine " + target + ": " + strerror(errno);
      return false;
    }
  }
  // Loaded once, so the pointer tested is the pointer called even if setBoardPreparation runs
  // meanwhile.
  if (BoardPreparation prepare = boardPreparation.load(); prepare != nullptr) {
    std::string reason;
    if (!prepare(root, reason)) {
      error = "preparing the simulated board failed: " + reason;
      return false;
    }
    return true;
  }
  const char* const args[] = {target.c_str(), "prepare", nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, target.c_str(), nullptr, nullptr,
                            const_cast<char* const*>(args), environ);
  // posix_spawn returns the error number instead of setting errno.
  if (spawned != 0) {
    error = "cannot start " + target + ": " + strerror(spawned);
    return false;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) {
      error = std::string("cannot wait for the board preparation: ") + strerror(errno);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    error = "preparing the simulated board failed";
    return false;
  }
  return true;
}

bool boardToolsResolveInto(const std::string& toolDir) {
  std::string wanted = canonical(toolDir);
  // The tools are found in one folder as a rule: it is resolved once per check.
  std::string lastFound;
  std::string lastResolved;
  for (const char* name : BOARD_TOOL_NAMES) {
    std::string found = lookUp(name);
    if (found.empty()) return false;
    if (found != lastFound) {
      lastResolved = canonical(found);
      lastFound = found;
    }
    if (lastResolved != wanted) return false;
  }
  return true;
}

bool boardToolsAreInstalledOnes(const std::string& toolDir) {
  ProgramIdentity expected;
  {
    // Copied so that the file checks below run without the lock.
    std::lock_guard<std::mutex> guard(identityLock);
    expected = installed;
  }
  ProgramIdentity now;
  if (expected.path.empty() || !identify(expected.path, now) || !sameProgram(expected, now)) {
    return false;
  }
  for (const char* name : BOARD_TOOL_NAMES) {
    std::error_code ec;
    fs::path link = fs::path(toolDir) / name;
    // The quick text comparison settles the usual case. Otherwise a link with another text still
    // counts when it resolves to the program; a plain file or missing entry does not.
    if (linksTo(link.string(), expected.path)) continue;
    if (!fs::is_symlink(fs::symlink_status(link, ec)) || canonical(link.string()) != expected.path) {
      return false;
    }
  }
  return true;
}

bool installSimulatedBoard(std::string& error) {
#ifdef RUZA_PROFILE_HOST
  if (settings().root.empty()) {
    error = "no run directory";
    return false;
  }
  return installBoardTools(settings().root, toolFolder(), boardToolsProgram(), error);
#else
  (void)error;
  return true;
#endif
}

bool hostBoardToolsAvailable() {
  const std::string& root = settings().root;
  // Both checks are needed: one covers where PATH leads, the other what stands in that folder.
  return isUsableRoot(root) && boardToolsResolveInto(toolFolder()) &&
         boardToolsAreInstalledOnes(toolFolder());
}

std::string boardToolsProgram() {
  const char* given = getenv("RUZA_BOARDTOOLS");
  if (given != nullptr && given[0] != '\0') return given;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "ruza-boardtools";
  return (self.parent_path() / "ruza-boardtools").string();
}

}  // namespace platform
