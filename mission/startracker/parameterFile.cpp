/*
 * Opens a parameter file in stages, from checks on the text of the path to checks on the opened
 * file. refusalOf judges the board path as written, then the path is resolved below the run root
 * and its links are followed, and the result is compared with the real card directory. Only then
 * is it opened and its type checked. The descriptor reaches the caller's ReadOnlyFile after the
 * last check, and readAll can then fetch the content.
 */
#include "mission/startracker/parameterFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/FilesystemHelper.h"

namespace startracker {

namespace {

constexpr const char* CARD_PREFIXES[] = {"/mnt/sd0", "/mnt/sd1"};
// Must match the length of both prefixes; it is also the index of the slash that has to follow
// them.
constexpr size_t CARD_PREFIX_LENGTH = 8;

// Why the board path itself is refused, or nullptr.
const char* refusalOf(const std::string& boardPath) {
  // PATH_MAX counts the terminating zero, hence >=. An embedded zero would cut the path at
  // c_str(), so a different path would be used than the one checked.
  if (boardPath.size() >= PATH_MAX || boardPath.find('\0') != std::string::npos) {
    return "is not a valid path";
  }
  bool onCard = false;
  for (const char* prefix : CARD_PREFIXES) {
    // The slash test refuses "/mnt/sd01/x", and the size test refuses a bare "/mnt/sd0/", which
    // names no file.
    onCard = onCard ||
             (boardPath.compare(0, CARD_PREFIX_LENGTH, prefix) == 0 &&
              boardPath.size() > CARD_PREFIX_LENGTH + 1 && boardPath[CARD_PREFIX_LENGTH] == '/');
  }
  if (!onCard) return "lies outside the SD cards";
  // Compares whole components, so "/mnt/sd0/a/../b" is refused but "a..b" is a valid name. A
  // trailing slash gives one empty component, which passes.
  size_t start = CARD_PREFIX_LENGTH + 1;
  while (start <= boardPath.size()) {
    size_t end = boardPath.find('/', start);
    if (end == std::string::npos) end = boardPath.size();
    if (boardPath.compare(start, end - start, "..") == 0) return "contains \"..\"";
    start = end + 1;
  }
  return nullptr;
}

ReturnCode refuse(const std::string& boardPath, const char* reason, ReturnCode code) {
  warningStream << "startracker::openParameterFile: Path " << boardPath << " refused: " << reason
                << std::endl;
  return code;
}

// ENOTDIR counts as missing too: a parent in the path is not a directory, so the file cannot
// exist. Missing files are reported without a warning.
bool isMissing(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

ReadOnlyFile::~ReadOnlyFile() {
  if (fd >= 0) close(fd);
}

// The source gives up its descriptor, otherwise both destructors would close it.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : fd(other.fd) { other.fd = -1; }

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  // Without this test a self-move would close the descriptor and lose it.
  if (this != &other) {
    if (fd >= 0) close(fd);
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

bool ReadOnlyFile::readAll(std::string& text, size_t maxSize) const {
  text.clear();
  if (fd < 0) return false;
  char chunk[4096];
  // Up to maxSize + 1 bytes are kept so that an oversized file can be told from one that just
  // fits. With maxSize 10, a file of 10 bytes loops once more and ends at got == 0, while one of
  // 11 leaves the loop and fails.
  while (text.size() <= maxSize) {
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    size_t keep = std::min(static_cast<size_t>(got), maxSize + 1 - text.size());
    text.append(chunk, keep);
  }
  return false;
}

ReturnCode openParameterFile(const std::string& boardPath, ReadOnlyFile& file) {
  // Closes whatever file held before, so it stays closed on every early return.
  file = ReadOnlyFile();
  if (const char* reason = refusalOf(boardPath); reason != nullptr) {
    return refuse(boardPath, reason, PATH_NOT_ALLOWED);
  }
  const std::string cardPrefix = boardPath.substr(0, CARD_PREFIX_LENGTH);
  const std::string profilePath = FixedPaths::resolve(boardPath.c_str());
  const std::string profilePrefix = FixedPaths::resolve(cardPrefix.c_str());
  if (profilePath.empty() || profilePrefix.empty()) {
    return refuse(boardPath, "cannot be resolved", PATH_NOT_ALLOWED);
  }
  // Links inside the card are allowed; where the path really leads must stay on the card.
  char realCard[PATH_MAX];
  char realFile[PATH_MAX];
  // The second call is skipped if the first fails, so errno belongs to the call that failed.
  if (realpath(profilePrefix.c_str(), realCard) == nullptr ||
      realpath(profilePath.c_str(), realFile) == nullptr) {
    if (isMissing(errno)) return FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS;
    return refuse(boardPath, strerror(errno), FILE_OPEN_FAILED);
  }
  const size_t cardLength = strlen(realCard);
  // The prefix alone would also match a sibling such as "/mnt/sd01"; the slash shows that the file
  // lies beneath the card directory.
  if (strncmp(realFile, realCard, cardLength) != 0 || realFile[cardLength] != '/') {
    return refuse(boardPath, "leads out of its SD card", PATH_NOT_ALLOWED);
  }
  // O_NOFOLLOW fails if the last component has become a link since realpath. O_NONBLOCK keeps the
  // open from waiting on a FIFO without a writer, which the type check below then refuses.
  int fd = open(realFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (isMissing(errno)) return FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS;
    return refuse(boardPath, strerror(errno), FILE_OPEN_FAILED);
  }
  // Takes ownership before the remaining checks, so their early returns close the descriptor.
  ReadOnlyFile opened;
  opened.fd = fd;
  struct stat info {};
  // Asks the descriptor, not the path, so the answer is about the file that was really opened.
  if (fstat(fd, &info) != 0) {
    return refuse(boardPath, strerror(errno), FILE_OPEN_FAILED);
  }
  if (!S_ISREG(info.st_mode)) {
    return refuse(boardPath, "is not a regular file", NOT_A_REGULAR_FILE);
  }
  file = std::move(opened);
  return RESULT_OK;
}

}  // namespace startracker
