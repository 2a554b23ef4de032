/*
 * Builds the folder tree below the run root and puts its tool folder first on PATH. prepareRunRoot
 * stops at the first failure, so PATH changes only once the folders stand; a repeated call finds
 * them present and PATH already led by the tool folder.
 */
#include "platform/RunRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/HostSettings.h"

namespace platform {

namespace {

#ifdef RUZA_PROFILE_HOST
constexpr const char* FIXED_FOLDERS[] = {"/dev", "/sys/class/uio", "/tmp", "/mnt"};

bool toolFolderFirstOnPath(const std::string& folder) {
  const char* current = getenv("PATH");
  std::string path = folder;
  if (current != nullptr && current[0] != '\0') {
    // The character after the match must end the entry: with folder "/r/bin", a PATH of
    // "/r/bin2:/usr/bin" does not match.
    if (strncmp(current, folder.c_str(), folder.size()) == 0 &&
        (current[folder.size()] == ':' || current[folder.size()] == '\0')) {
      return true;
    }
    path += ":";
    path += current;
  }
  return setenv("PATH", path.c_str(), 1) == 0;
}
#endif

}  // namespace

std::string toolFolder() {
#ifdef RUZA_PROFILE_HOST
  if (!settings().root.empty()) return settings().root + "/bin";
#endif
  return {};
}

bool makeFolders(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // For "/a/b" the cuts fall at 2 and 4, making "/a", then "/a/b".
  for (size_t pos = 1; pos <= path.size(); pos++) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // mkdir reports EEXIST for a plain file too, so the final path is checked to be a folder.
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool prepareRunRoot(std::string* error) {
#ifdef RUZA_PROFILE_HOST
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  const std::string& root = settings().root;
  if (root.empty()) return fail("RUZA_ROOT is not set");
  auto reason = [] { return std::string(strerror(errno != 0 ? errno : EACCES)); };
  // makeFolders refuses a relative root without setting errno; starting from zero makes reason()
  // report EACCES then, not some older error.
  errno = 0;
  // Folders that exist already would hide a root nobody may write to.
  if (!makeFolders(root) || access(root.c_str(), W_OK | X_OK) != 0) {
    return fail(root + " cannot be written: " + reason());
  }
  for (const char* folder : FIXED_FOLDERS) {
    if (!makeFolders(root + folder)) return fail(root + folder + " cannot be made: " + reason());
  }
  std::string tools = toolFolder();
  if (!makeFolders(tools)) return fail(tools + " cannot be made: " + reason());
  if (!toolFolderFirstOnPath(tools)) return fail("PATH cannot be set");
  return true;
#else
  (void)error;
  return true;
#endif
}

}  // namespace platform
