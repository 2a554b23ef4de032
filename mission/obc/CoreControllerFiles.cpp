// The one-shot work on the mounted card, the version and time files, and the listing action.
#include "mission/obc/CoreController.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/core/globalfunctions/VersionRecord.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "hal/linux/CommandExecutor.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/AtomicFile.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/CoreControllerDetail.h"
#include "mission/obc/shellStatus.h"
#include "mission/startup/utility.h"

using corectrl::firstLine;
using corectrl::pathExists;

namespace {
// The software line of the version file: fixed, not the software's version record.
constexpr const char* SOFTWARE_LINE = "RUZA: v1.12.1";
}  // namespace

void CoreController::handleMountedCards() {
  // Only the card whose mount point prefixes the files is worked on. Once the work has run
  // there is nothing left to look at: a card's pending flag only ever leads to it.
  if (!mountedWorkDone && sdcMan != nullptr) {
    sd::SdStatus active = sdcMan->getActiveSdCard();
    if (active == sd::SLOT_0 || active == sd::SLOT_1) handleMountedCard(active);
  }
  timeFileHandler();
}

void CoreController::handleMountedCard(sd::SdStatus card) {
  if (!mountedPending[card]) return;
  // Judged only on this run's status file: one left by an earlier run may show a card mounted
  // that is not, and the work would land in its bare mount point.
  if (sdInitState <= SD_UPDATE_STATUS_FILE) return;
  if (sdcMan->isSdCardMounted(card)) {
    // A card that came up read-only is repaired first, so the boot is counted on it.
    repairIfReadOnly(card);
    std::error_code ec;
    std::filesystem::create_directories(sdcMan->mountPoint(card) + "/conf", ec);
    versionFileInit();
    setClockFromTimeFile();
    performRebootFileHandling(false);
    mountedWorkDone = true;
    mountedPending[card] = false;
  } else if (sdInitFinished()) {
    // The set-up has decided and the card is not there: nothing more to wait for.
    mountedPending[card] = false;
  }
}

ReturnCode CoreController::versionFileInit() {
  std::string unameFile = FixedPaths::resolve(UNAME_FILE);
  shellstatus::Outcome outcome = shellstatus::run("uname -mnrso > " + unameFile);
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, "CoreController::versionFileInit");
  }
  bool read = false;
  std::string unameLine = firstLine(unameFile, read);
  if (!read) {
    warningStream << "CoreController::versionFileInit: Retrieving uname line failed"
                  << std::endl;
    unameLine.clear();
  }
  char framework[16] = {};
  version::VOLN.toText(framework, sizeof(framework));
  const std::string lines[3] = {SOFTWARE_LINE, std::string("VOLN: v") + framework,
                                "System: " + unameLine};
  std::string path = currMntPrefix + versionFilePath;
  if (pathExists(path)) {
    std::ifstream in(path);
    std::string line;
    bool rewrite = false;
    size_t index = 0;
    while (std::getline(in, line)) {
      if (index == 0 && line != lines[0]) {
        infoStream << "RUZA version changed" << std::endl;
        infoStream << "From " << line << " to " << lines[0] << std::endl;
        rewrite = true;
      } else if (index == 1 && line != lines[1]) {
        infoStream << "VOLN version changed" << std::endl;
        infoStream << "From " << line << " to " << lines[1] << std::endl;
        rewrite = true;
      } else if (index == 2 && line != lines[2]) {
        infoStream << "System version changed" << std::endl;
        infoStream << "Old: " << line << std::endl;
        infoStream << "New: " << lines[2] << std::endl;
        rewrite = true;
      } else if (index >= 3) {
        warningStream << "Invalid version file! Rewriting it.." << std::endl;
        rewrite = true;
      }
      index++;
    }
    // An empty or short file (a write cut short) is rewritten too.
    if (index < 3) {
      warningStream << "Invalid version file! Rewriting it.." << std::endl;
      rewrite = true;
    }
    if (!rewrite) return RESULT_OK;
    infoStream << "Rewriting version.txt file with updated versions.." << std::endl;
  } else {
    infoStream << "Writing version file " << path << ".." << std::endl;
  }
  std::string contents;
  for (const std::string& line : lines) contents += line + "\n";
  return atomicfile::replace(path, contents) ? RESULT_OK : RESULT_FAILED;
}

ReturnCode CoreController::timeFileHandler() {
  if (!timeFileDivider.isDue()) return RESULT_OK;
  timeval now{};
  if (SystemClock::readRealtime(now) != RESULT_OK) return RESULT_FAILED;
  std::string path = currMntPrefix + timeFilePath;
  if (!atomicfile::replace(path, "UNIX SECONDS: " + std::to_string(now.tv_sec) + "\n")) {
    int error = errno;
    lastTimeFileError = error;
    // Every fourth second while the card is away: once, then the count.
    timeFileErrors.occurred([&](uint32_t more) { printTimeFileError(error, more); });
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

void CoreController::printTimeFileError(int error, uint32_t more) {
  errorStream << "CoreController::timeFileHandler: Error opening time file: " << strerror(error);
  errorStream << RepeatedLine::countSuffix(more) << std::endl;
}

ReturnCode CoreController::setClockFromTimeFile() {
  std::string path = currMntPrefix + timeFilePath;
  if (!pathExists(path)) return RESULT_OK;
  if (lastGpsFix != 0 && lastGpsFix != 4 && checkClockSanity()) return RESULT_OK;
  bool read = false;
  std::istringstream words(firstLine(path, read));
  std::string unix, seconds, number;
  words >> unix >> seconds >> number;
  if (unix != "UNIX" || seconds != "SECONDS:" || number.empty()) return RESULT_FAILED;
  char* end = nullptr;
  errno = 0;
  long long value = strtoll(number.c_str(), &end, 10);
  // The number must fill the word and fit the clock; anything else sets nothing.
  if (*end != '\0' || errno == ERANGE || !isdigit(static_cast<unsigned char>(number[0])) ||
      static_cast<long long>(static_cast<time_t>(value)) != value) {
    return RESULT_FAILED;
  }
  time_t secs = static_cast<time_t>(value);
  tm utc{};
  if (gmtime_r(&secs, &utc) == nullptr) return RESULT_FAILED;
  char text[128];
  if (strftime(text, sizeof(text), "%c %Z", &utc) == 0) return RESULT_FAILED;
  infoStream << "Setting system time from time files: " << text << std::endl;
  timeval tv{};
  tv.tv_sec = secs;
  tv.tv_usec = 0;
  return SystemClock::setFromTimeval(tv);
}

ReturnCode CoreController::actionListDirectoryIntoFile(ActionId actionId, QueueId commandedBy,
                                                       const uint8_t* data, size_t size) {
  if (data == nullptr || size < 14) return INVALID_ACTION_PARAMETERS;
  const char* text = reinterpret_cast<const char*>(data + 2);
  size_t textSize = size - 2;
  const void* zero = memchr(text, '\0', textSize);
  if (zero == nullptr) return INVALID_ACTION_PARAMETERS;
  size_t dirLen = static_cast<size_t>(static_cast<const char*>(zero) - text);
  if (dirLen > size - 5) return INVALID_ACTION_PARAMETERS;
  std::string directory(text, dirLen);
  const char* targetStart = text + dirLen + 1;
  size_t targetMax = textSize - dirLen - 1;
  std::string target(targetStart, strnlen(targetStart, targetMax));

  // Both paths through the computer's one path check: the listing on the cards or in /tmp, the
  // target there too but never one of the computer's own state files. A refusal completes the
  // action as failed, with the path's code.
  constexpr const char* CONTEXT = "CoreController::actionListDirectoryIntoFile";
  auto refused = [&](ReturnCode code) {
    actionHelper.reportCompletion(false, commandedBy, actionId, code);
    return RESULT_OK;
  };
  const FilesystemHelper::PathRoots roots{true, true};
  FilesystemHelper::GroundPath dirPath;
  FilesystemHelper::GroundPath targetPath;
  ReturnCode checked = FilesystemHelper::checkGroundPath(
      directory, roots, FilesystemHelper::PathUse::READ, CONTEXT, dirPath);
  if (checked != RESULT_OK) return refused(checked);
  checked = FilesystemHelper::checkGroundPath(target, roots, FilesystemHelper::PathUse::CHANGE,
                                              CONTEXT, targetPath);
  if (checked != RESULT_OK) return refused(checked);
  int dirFd = dirPath.openDirectory();
  if (dirFd < 0) {
    return refused(FilesystemHelper::refusePath(CONTEXT, directory, "no folder to list"));
  }
  close(dirFd);
  int targetFd = targetPath.openRegular(O_WRONLY | O_CREAT | O_TRUNC);
  if (targetFd < 0) {
    int error = errno;
    if (error == EINVAL || error == ELOOP || error == EISDIR) {
      return refused(FilesystemHelper::refusePath(CONTEXT, target, "no regular file"));
    }
    reportSystemCallError(error, CONTEXT);
    return refused(RESULT_FAILED);
  }

  std::string flags = "-l";
  if (data[0] != 0) flags += "a";
  if (data[1] != 0) flags += "R";
  // No shell, and a time limit: a listing never stops this task's watchdog feed for long.
  int waitStatus = 0;
  int ran = runProgram({"ls", flags, "--", dirPath.openPath()}, targetFd, LISTING_LIMIT_MS,
                       waitStatus);
  int error = errno;
  close(targetFd);
  if (ran == 0 && shellstatus::exitStatus(waitStatus) == 0) return EXECUTION_COMPLETE;
  if (ran != 0 && error == ETIMEDOUT) {
    warningStream << CONTEXT << ": Listing stopped after its time limit of " << LISTING_LIMIT_MS
                  << " ms" << std::endl;
  } else if (ran != 0) {
    reportSystemCallError(error, CONTEXT);
  } else {
    warningStream << CONTEXT << ": ls failed with exit status "
                  << shellstatus::exitStatus(waitStatus) << std::endl;
  }
  actionHelper.reportCompletion(false, commandedBy, actionId, RESULT_FAILED);
  return RESULT_OK;
}
