/*
 * Powers, mounts and repairs two SD cards by running shell commands through one shared command
 * executor, and learns the cards' states from a text file that a board tool writes. A status
 * command fills a fresh file, publishStatusFile puts it in place, and sdCardActive parses it for
 * the switching and mount queries, so an answer is only as recent as the last status command.
 * commandLock guards the executor; mutex guards the status file and the preferred card. In
 * non-blocking mode a command is only started, and checkCurrentOp must be polled to its end before
 * runCommand accepts another.
 */
#include "mission/obc/SdCardManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/TaskFactory.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/FixedPaths.h"
#include "mission/startup/utility.h"

namespace {

// Guards the use of the value as an array index in deviceFile and mountPoint.
bool isCard(sd::SdStatus card) { return card == sd::SLOT_0 || card == sd::SLOT_1; }

// The state of a card in the pair; a value that names no card has none (an invalid state).
sd::SdCardState stateOf(sd::SdStatus card, const SdCardStatePair& pair) {
  if (card == sd::SLOT_0) return pair.first;
  if (card == sd::SLOT_1) return pair.second;
  // In switchOn this reaches the default case and RESULT_FAILED. In switchOffSdCard it differs
  // from OFF, and the refusal comes from unmount or powerCommand.
  return static_cast<sd::SdCardState>(0xFF);
}

bool pathExists(const std::string& path) {
  struct stat info {};
  // lstat does not follow links, so a link whose target is gone still counts as present.
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

bool toolsRefused(const char* context) {
  // The answer is inverted: true tells the caller to give up, and the error line has then been
  // printed.
  if (BoardShell::toolsAvailable()) return false;
  errorStream << context << ": Board tools unavailable, command not run" << std::endl;
  return true;
}

// The whole of a small file into buf; -1 when it cannot be read or does not fit.
ssize_t readSmallFile(const std::string& path, char* buf, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t total = 0;
  bool fits = true;
  for (;;) {
    ssize_t n = read(fd, buf + total, size - total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      fits = n == 0;
      break;
    }
    total += static_cast<size_t>(n);
    // A full buffer counts as too large, so with 2048 bytes the largest file accepted has 2047.
    // Going on would ask read for zero bytes, whose answer of 0 looks like the end of the file.
    if (total == size) {
      fits = false;
      break;
    }
  }
  close(fd);
  return fits ? static_cast<ssize_t>(total) : -1;
}

// True when both files can be read and hold the same bytes.
bool sameContents(const std::string& first, const std::string& second) {
  // Far more than the six lines the status file has; a larger file is taken as changed.
  constexpr size_t MAX = 2048;
  char a[MAX];
  char b[MAX];
  ssize_t lengthA = readSmallFile(first, a, MAX);
  // A status file that does not exist yet gives false as well, which sends publishStatusFile on to
  // the rename that creates it.
  if (lengthA < 0) return false;
  ssize_t lengthB = readSmallFile(second, b, MAX);
  return lengthB == lengthA && memcmp(a, b, static_cast<size_t>(lengthA)) == 0;
}

// Retries of an unhandled check result: at most one each RETRY_MS, for at most TIMEOUT_MS.
constexpr uint32_t CHECK_TIMEOUT_MS = 1000;
constexpr uint32_t CHECK_RETRY_MS = 10;

}  // namespace

SdCardManager* SdCardManager::singleton() {
  // Created at the first call and not deleted, so tasks still running at process exit do not meet
  // a destroyed manager.
  static SdCardManager* const instance = new SdCardManager();
  return instance;
}

SdCardManager::SdCardManager() : SystemObject(objects::SDC_MANAGER) {
  for (int card = 0; card < 2; card++) {
    std::string number = std::to_string(card);
    devices[card] = FixedPaths::resolve(("/dev/mmcblk" + number + "p1").c_str());
    mountPoints[card] = FixedPaths::resolve(("/mnt/sd" + number).c_str());
  }
  statusFile = FixedPaths::resolve(SD_STATE_FILE);
  // It lies in the same folder as the status file: rename replaces a file in one step only within
  // one file system.
  freshStatusFile = statusFile + ".new";
  statusCommand = "q7hw sd info all > " + freshStatusFile;
  mountsFile = FixedPaths::resolve("/proc/mounts");
  mutex = MutexFactory::singleton()->newMutex();
  commandLock = MutexFactory::singleton()->newMutex();

  bool locked = mutex != nullptr && mutex->lock(LockWaitMode::WAIT_FOREVER, 0) == RESULT_OK;
  if (!locked) {
    errorStream << "SdCardManager::SdCardManager: Mutex lock failed" << std::endl;
  }
  int prefSdRaw = 0;
  ReturnCode result = scratch::readNumber(scratch::PREFERRED_SDC_KEY, prefSdRaw, scratchReads);
  // Released before setPreferredSdCard is called below, because that method takes the same mutex
  // itself.
  if (locked && mutex->unlock() != RESULT_OK) {
    errorStream << "SdCardManager::SdCardManager: Mutex unlock failed" << std::endl;
  }
  if (result != RESULT_OK) {
    if (result == scratch::SCRATCH_KEY_MISSING) {
      warningStream << "SdCardManager::SdCardManager: Preferred SD card not set. Setting to 0"
                    << std::endl;
      // Also writes the 0 to the scratch buffer, so the key is normally there at the next start. A
      // read that failed for another reason leaves the stored value alone.
      setPreferredSdCard(sd::SLOT_0);
    } else {
      errorStream << "SdCardManager::SdCardManager: Reading preferred SD card from scratchbuffer "
                     "failed"
                  << std::endl;
    }
    // Both kinds of failure go on with card 0; a failed read may have left something else in the
    // variable.
    prefSdRaw = 0;
  }
  MutexGuard guard(mutex);
  preferredSdCard = static_cast<sd::SdStatus>(static_cast<uint8_t>(prefSdRaw));
}

const std::string& SdCardManager::deviceFile(sd::SdStatus sdCard) const {
  // The reference points to a member, so it stays valid as long as the manager does; a value that
  // names no single card gets noPath.
  return isCard(sdCard) ? devices[sdCard] : noPath;
}

const std::string& SdCardManager::mountPoint(sd::SdStatus sdCard) const {
  return isCard(sdCard) ? mountPoints[sdCard] : noPath;
}

std::string SdCardManager::getCurrentMountPrefix() const {
  MutexGuard guard(mutex);
  // Any active value other than SLOT_0 gives the mount point of card 1.
  return activeSdCard.load() == sd::SLOT_0 ? mountPoints[0] : mountPoints[1];
}

bool SdCardManager::isSdCardMounted(sd::SdStatus sdCard) {
  SdCardStatePair active{sd::OFF, sd::OFF};
  // Judged by the status file, not by the kernel's mount table. A file that cannot be read counts
  // as not mounted, so path checks refuse rather than let a write through.
  if (sdCardActive(active) != RESULT_OK) {
    debugStream << "SdCardManager::isSdCardMounted: Failed to get SD card active state"
                << std::endl;
    return false;
  }
  if (sdCard == sd::SLOT_0) return active.first == sd::MOUNTED;
  if (sdCard == sd::SLOT_1) return active.second == sd::MOUNTED;
  debugStream << "SdCardManager::isSdCardMounted: Unknown SD card specified" << std::endl;
  return false;
}

sd::SdStatus SdCardManager::getPreferredSdCard() const {
  MutexGuard guard(mutex);
  // A failed lock is only reported; the value is returned all the same.
  if (guard.result() != RESULT_OK) {
    errorStream << "SdCardManager::getPreferredSdCard: Lock error" << std::endl;
  }
  return preferredSdCard;
}

void SdCardManager::setActiveSdCard(sd::SdStatus sdCard) { activeSdCard.store(sdCard); }

sd::SdStatus SdCardManager::getActiveSdCard() const { return activeSdCard.load(); }

ReturnCode SdCardManager::setPreferredSdCard(sd::SdStatus sdCard) {
  MutexGuard guard(mutex);
  if (sdCard == sd::BOTH) return RESULT_FAILED;
  // The member changes before the scratch buffer is written: if that write fails, the new
  // preference holds only until the process ends, although the caller gets an error.
  preferredSdCard = sdCard;
  return scratch::writeNumber(scratch::PREFERRED_SDC_KEY, static_cast<int>(sdCard));
}

// Read when an operation starts; a command already running keeps the mode it was loaded with.
void SdCardManager::setBlocking(bool blockingMode) { blocking.store(blockingMode); }

void SdCardManager::setPrintCommandOutput(bool print) { printCmdOutput.store(print); }

bool SdCardManager::executorPending() {
  // The lock is gone once this returns, so the answer can be out of date. runCommand asks again
  // under the lock it keeps, and that test is the one that counts.
  MutexGuard guard(commandLock);
  return cmdExecutor.getCurrentState() == CommandExecutorState::PENDING;
}

ReturnCode SdCardManager::runCommand(const std::string& command, bool blockingMode,
                                     const char* context, Operation operation,
                                     RepeatedLine* repeated) {
  if (toolsRefused(context)) return RESULT_FAILED;
  MutexGuard guard(commandLock);
  if (cmdExecutor.getCurrentState() == CommandExecutorState::PENDING) {
    return CommandExecutor::COMMAND_PENDING;
  }
  // Recorded for checkCurrentOp to hand back later. OP_NONE leaves the previous operation in
  // place.
  if (operation != OP_NONE) currentOp.store(operation);
  ReturnCode result =
      cmdExecutor.load(command, blockingMode, printCmdOutput.load(), COMMAND_LIMIT_MS);
  // A refused load keeps its own code, whereas a command that fails in execute always becomes
  // RESULT_FAILED, so callers can tell the two apart.
  if (result != RESULT_OK) return result;
  result = cmdExecutor.execute();
  if (result != RESULT_OK) {
    // Only a blocking run has its failure reported here; that of a started command shows up in
    // checkCurrentOp.
    if (blockingMode && repeated != nullptr) {
      repeated->occurred([&](uint32_t more) { cmdExecutor.reportLastFailure(context, more); });
    } else if (blockingMode) {
      cmdExecutor.reportLastFailure(context);
    }
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode SdCardManager::runBlocking(const std::string& command, bool printOutput,
                                      const char* context, int& exitStatus, uint32_t limitMs) {
  if (toolsRefused(context)) return RESULT_FAILED;
  MutexGuard guard(commandLock);
  ReturnCode result = cmdExecutor.load(command, true, printOutput, limitMs);
  if (result != RESULT_OK) return result;
  result = cmdExecutor.execute();
  // Read under the lock: the status is this caller's, not that of a command run since.
  if (result != RESULT_OK) {
    // exitStatus is written only on failure: the command's own status, or -1 when it ended in some
    // other way, for instance at its time limit.
    exitStatus = cmdExecutor.getLastFailure() == CommandExecutor::Failure::EXIT_STATUS
                     ? cmdExecutor.getLastError()
                     : -1;
    // Only a timeout is printed, since a non-zero status may be a normal answer, as with grep in
    // isSdCardMountedReadOnly.
    if (result == CommandExecutor::COMMAND_TIMED_OUT) cmdExecutor.reportLastFailure(context);
    // A command stopped at its limit is a failure of the command, not a refused load.
    if (result == CommandExecutor::COMMAND_TIMED_OUT) result = RESULT_FAILED;
  }
  return result;
}

ReturnCode SdCardManager::switchOnSdCard(sd::SdStatus sdCard, bool doMount,
                                         SdCardStatePair* statusPair) {
  // The mount may start only after the power command has ended; without blocking it would be
  // turned away with COMMAND_PENDING. The flag stays set after the call.
  if (doMount && !blocking.load()) {
    warningStream << "SdCardManager::switchOnSdCard: Two-step command but manager is not "
                     "configured for blocking operation. Forcing blocking mode.."
                  << std::endl;
    blocking.store(true);
  }
  return switchOn(sdCard, doMount, statusPair, blocking.load());
}

ReturnCode SdCardManager::switchOn(sd::SdStatus sdCard, bool doMount,
                                   SdCardStatePair* statusPair, bool blockingMode) {
  SdCardStatePair own{sd::OFF, sd::OFF};
  // A pair handed in is used as it is, without reading the status file; only a null pointer causes
  // a read.
  if (statusPair == nullptr) {
    ReturnCode result = sdCardActive(own);
    if (result != RESULT_OK) return result;
    statusPair = &own;
  }
  if (sdCard == sd::BOTH) {
    warningStream << "SdCardManager::switchOnSdCard: API does not allow sd::SdStatus::BOTH"
                  << std::endl;
    return RESULT_FAILED;
  }
  switch (stateOf(sdCard, *statusPair)) {
    case sd::ON:
      // A card that is already on skips the power command and goes straight to the mount.
      return doMount ? mount(sdCard, blockingMode) : SD_ALREADY_ON;
    case sd::MOUNTED:
      // Returned whether or not a mount was asked for, and without running a command.
      return SD_ALREADY_MOUNTED;
    case sd::OFF: {
      ReturnCode result = powerCommand(sdCard, true, blockingMode);
      // A failed power command ends the sequence; mount then checks for itself that the device
      // file has appeared.
      if (result == RESULT_OK && doMount) return mount(sdCard, blockingMode);
      return result;
    }
    default:
      return RESULT_FAILED;
  }
}

ReturnCode SdCardManager::switchOffSdCard(sd::SdStatus sdCard, bool doUnmount,
                                          SdCardStatePair* /*statusPair*/) {
  SdCardStatePair active{sd::OFF, sd::OFF};
  // The state is read afresh; the pair the caller passes is ignored.
  ReturnCode result = sdCardActive(active);
  if (result != RESULT_OK) return result;
  if (doUnmount && !blocking.load()) {
    warningStream << "SdCardManager::switchOffSdCard: Two-step command but manager is not "
                     "configured for blocking operation. Forcing blocking mode.."
                  << std::endl;
    blocking.store(true);
  }
  if (sdCard == sd::BOTH) {
    warningStream << "SdCardManager::switchOffSdCard: API does not allow sd::SdStatus::BOTH"
                  << std::endl;
    return RESULT_FAILED;
  }
  if (stateOf(sdCard, active) == sd::OFF) return SD_ALREADY_OFF;
  bool blockingMode = blocking.load();
  if (doUnmount) {
    result = unmount(sdCard, blockingMode);
    // A failed unmount, for example because a file is still open on the card, leaves the power on,
    // so the card is not cut off under a mounted file system.
    if (result != RESULT_OK) return result;
  }
  return powerCommand(sdCard, false, blockingMode);
}

ReturnCode SdCardManager::setSdCardState(sd::SdStatus sdCard, bool on) {
  // Does not look at the status file, so the command is also sent to a card already in the wanted
  // state.
  return powerCommand(sdCard, on, blocking.load());
}

ReturnCode SdCardManager::powerCommand(sd::SdStatus sdCard, bool on, bool blockingMode) {
  if (executorPending()) return CommandExecutor::COMMAND_PENDING;
  if (!isCard(sdCard)) {
    // No card number belongs to it: the command would name no card.
    warningStream << "SdCardManager::setSdCardState: No single SD card specified" << std::endl;
    return RESULT_FAILED;
  }
  // For card 0 this gives "q7hw sd set 0 on" or "q7hw sd set 0 off".
  std::string command = "q7hw sd set " + std::to_string(sdCard) + (on ? " on" : " off");
  return runCommand(command, blockingMode, "SdCardManager::setSdCardState",
                    on ? OP_SWITCH_ON : OP_SWITCH_OFF);
}

ReturnCode SdCardManager::mountSdCard(sd::SdStatus sdCard) {
  return mount(sdCard, blocking.load());
}

ReturnCode SdCardManager::mount(sd::SdStatus sdCard, bool blockingMode) {
  if (executorPending()) return CommandExecutor::COMMAND_PENDING;
  if (sdCard == sd::BOTH) {
    warningStream << "SdCardManager::mountSdCard: API does not allow sd::SdStatus::BOTH"
                  << std::endl;
    return RESULT_FAILED;
  }
  // The partition's device file exists only while the card is powered and recognised, so this
  // catches a mount without a preceding switch-on.
  if (!pathExists(deviceFile(sdCard))) {
    warningStream << "SdCardManager::mountSdCard: Device file does not exists. Make sure to "
                     "turn on the SD card"
                  << std::endl;
    return DEVICE_FILE_MISSING;
  }
  std::string command = "mount " + deviceFile(sdCard) + " " + mountPoint(sdCard);
  // A blocking mount is over when this returns and leaves currentOp alone; only one that will be
  // polled is recorded as OP_MOUNT.
  return runCommand(command, blockingMode, "SdCardManager::mountSdCard",
                    blockingMode ? OP_NONE : OP_MOUNT);
}

ReturnCode SdCardManager::unmountSdCard(sd::SdStatus sdCard) {
  return unmount(sdCard, blocking.load());
}

ReturnCode SdCardManager::unmount(sd::SdStatus sdCard, bool blockingMode) {
  if (executorPending()) return CommandExecutor::COMMAND_PENDING;
  if (sdCard == sd::BOTH) {
    warningStream << "SdCardManager::unmountSdCard: API does not allow sd::SdStatus::BOTH"
                  << std::endl;
    return RESULT_FAILED;
  }
  const std::string& point = mountPoint(sdCard);
  if (!pathExists(point)) {
    errorStream << "SdCardManager::unmountSdCard: Default mount point " << point
                << "does not exist" << std::endl;
    return MOUNT_POINT_MISSING;
  }
  std::error_code ec;
  // Only a hint that no card may be mounted here: a mounted card without files looks the same, so
  // umount runs anyway. An error while looking gives no warning.
  if (std::filesystem::is_empty(point, ec) && !ec) {
    warningStream << "SdCardManager::unmountSdCard: Mount point is empty!" << std::endl;
  }
  return runCommand("umount " + point, blockingMode, "SdCardManager::unmountSdCard",
                    blockingMode ? OP_NONE : OP_UNMOUNT);
}

ReturnCode SdCardManager::updateStatusFile() {
  return runStatusCommand(blocking.load());
}

// Waits for the tool whatever mode the manager is in; on RESULT_OK the next parse sees the new
// states.
ReturnCode SdCardManager::refreshStatusFile() { return runStatusCommand(true); }

ReturnCode SdCardManager::runStatusCommand(bool blockingMode) {
  // Asked before statusUpdatePending is written, because the flag may still belong to a status
  // command that is running.
  if (executorPending()) return CommandExecutor::COMMAND_PENDING;
  // The tool writes a file of its own, which replaces the status file only once complete: the
  // mutex is held for that replacement, not across the tool's run, and no parse ever sees half
  // a file.
  statusUpdatePending.store(!blockingMode);
  // Asked for by every check-up while the tool fails: once, then the count.
  ReturnCode result = runCommand(statusCommand, blockingMode, "SdCardManager::updateStatusFile",
                                 OP_NONE, &statusFailures);
  if (result != RESULT_OK) {
    // Nothing was started, so no later checkCurrentOp may take the fresh file for a finished one.
    statusUpdatePending.store(false);
    return result;
  }
  // Otherwise the command is still running, and checkCurrentOp publishes the file when it ends.
  if (blockingMode) return publishStatusFile(true);
  return RESULT_OK;
}

ReturnCode SdCardManager::publishStatusFile(bool complete) {
  if (!complete) {
    // What a failed or aborted tool wrote is thrown away; the last complete status file stays in
    // use.
    unlink(freshStatusFile.c_str());
    return RESULT_FAILED;
  }
  MutexGuard guard(mutex);
  // The same bytes as the file in place (the cards' states have not changed): readers would see
  // nothing new, and the replacement is spared. The fresh file goes, as a rename would take it.
  if (sameContents(freshStatusFile, statusFile)) {
    unlink(freshStatusFile.c_str());
    return RESULT_OK;
  }
  // A reader sees either the old file or the new one. If the rename fails, the fresh file stays
  // behind and the next status command overwrites it.
  if (rename(freshStatusFile.c_str(), statusFile.c_str()) != 0) {
    warningStream << "SdCardManager::updateStatusFile: Replacing the status file failed: "
                  << strerror(errno) << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode SdCardManager::sdCardActive(SdCardStatePair& active) {
  // The same mutex as in publishStatusFile, held for the whole parse.
  MutexGuard guard(mutex);
  return parseStatusFile(active);
}

ReturnCode SdCardManager::parseStatusFile(SdCardStatePair& active) {
  // On either early return the pair is left untouched, and a card the file does not mention keeps
  // the value the caller put in. That is why callers start from OFF.
  if (!pathExists(statusFile)) return STATUS_FILE_MISSING;
  FILE* file = fopen(statusFile.c_str(), "r+");
  if (file == nullptr) return STATUS_FILE_MISSING;
  // Words longer than this match no word of the file's format and are compared as no word.
  constexpr size_t MAX_WORD = 32;
  char word[MAX_WORD + 1];
  size_t wordLen = 0;
  bool overlong = false;
  uint32_t lineNumber = 1;
  bool slotLine = false;
  bool mountedLine = false;
  uint8_t wordsAfterSlot = 0;
  // Points at the card that later words apply to. It starts at card 0 and moves to card 1 at the
  // word "1:".
  sd::SdCardState* current = &active.first;

  auto handleWord = [&]() {
    word[wordLen] = '\0';
    bool is = !overlong;
    if (is && strcmp(word, "Mounted") == 0) mountedLine = true;
    // In "Slot 1: on", "Slot" sets slotLine, "1:" selects the second card and "on" sets it to ON.
    // Only the first three words after "Slot" are looked at, so an "on" or "off" further along the
    // line changes nothing.
    if (slotLine && wordsAfterSlot < 3) {
      wordsAfterSlot++;
      if (is && strcmp(word, "1:") == 0) current = &active.second;
      if (is && strcmp(word, "on") == 0) *current = sd::ON;
      if (is && strcmp(word, "off") == 0) *current = sd::OFF;
    } else if (is && strcmp(word, "Slot") == 0) {
      slotLine = true;
    }
    // Comes after the on/off words, so a mounted card ends as MOUNTED and not as ON.
    if (mountedLine) *current = sd::MOUNTED;
    // Only a warning: the words of the extra lines have already been applied.
    if (lineNumber > 6) {
      warningStream << "SdCardManager::sdCardActive: /tmp/sd_status.txt has more than 6 lines "
                       "and might be invalid!"
                    << std::endl;
    }
    wordLen = 0;
    overlong = false;
  };

  // The stream is this function's own: its characters are read without taking its lock each.
  for (int c = getc_unlocked(file);; c = getc_unlocked(file)) {
    bool end = c == EOF;
    // The end of the file counts as a separator, so a last word without a line end is still
    // handled.
    if (end || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (wordLen > 0 || overlong) handleWord();
      if (end) break;
      if (c == '\n') {
        // The line's flags are reset but current is not: a "Mounted" on a line of its own belongs
        // to the slot named last.
        lineNumber++;
        slotLine = false;
        mountedLine = false;
        wordsAfterSlot = 0;
      }
      continue;
    }
    // The array has one byte more than MAX_WORD, which leaves room for the terminator handleWord
    // adds.
    if (wordLen < MAX_WORD) {
      word[wordLen++] = static_cast<char>(c);
    } else {
      overlong = true;
    }
  }
  fclose(file);
  return RESULT_OK;
}

SdCardManager::CommandProgress SdCardManager::checkCurrentOp(Operation& operation) {
  // With nothing running the caller's operation is left unwritten.
  if (!executorPending()) return CommandProgress::PROGRESS_NONE;
  operation = currentOp.load();
  UptimeCountdown timeout(CHECK_TIMEOUT_MS, true);
  bool warned = false;
  for (;;) {
    ReturnCode result = RESULT_OK;
    {
      // Held for the check alone: the delay below must not block other users of the executor, and
      // publishStatusFile takes the other mutex.
      MutexGuard guard(commandLock);
      bool bytesRead = false;
      result = cmdExecutor.check(bytesRead);
    }
    // Limits this one call, not the command's run time: a running command returns at once below,
    // and only results of another kind make the loop go round.
    if (timeout.isExpired()) {
      errorStream << "SdCardManager::checkCurrentOp: Timeout!" << std::endl;
      return CommandProgress::PROGRESS_FAILED;
    }
    if (result == RESULT_OK) return CommandProgress::PROGRESS_RUNNING;
    if (result == CommandExecutor::EXECUTION_FINISHED || result == RESULT_FAILED) {
      bool done = result == CommandExecutor::EXECUTION_FINISHED;
      // The exchange lets a single caller publish. A failed command passes false, which removes
      // its partial file, and a failed replacement turns a finished command into PROGRESS_FAILED.
      if (statusUpdatePending.exchange(false) && publishStatusFile(done) != RESULT_OK) {
        done = false;
      }
      return done ? CommandProgress::PROGRESS_DONE : CommandProgress::PROGRESS_FAILED;
    }
    // One line for the whole call; with a retry every 10 ms over 1000 ms there could be about a
    // hundred.
    if (!warned) {
      warningStream << "SdCardManager::checkCurrentOp: Unhandled case" << std::endl;
      warned = true;
    }
    TaskFactory::delayMs(CHECK_RETRY_MS);
  }
}

void SdCardManager::abortCurrentOp() {
  {
    MutexGuard guard(commandLock);
    cmdExecutor.abort();
  }
  // Clearing the flag also keeps a later checkCurrentOp from publishing what the aborted command
  // left.
  if (statusUpdatePending.exchange(false)) publishStatusFile(false);
}

ReturnCode SdCardManager::performFsck(sd::SdStatus sdCard, bool printOutput, int& linuxError) {
  const std::string& device = sdCard == sd::SLOT_0 ? devices[0] : devices[1];
  int status = 0;
  // The -y answers every repair question with yes, since nobody is there to type. fsck exits with
  // 1 when it has corrected errors, so a successful repair comes back as RESULT_FAILED with
  // linuxError 1.
  ReturnCode result = runBlocking("fsck -y " + device, printOutput, "SdCardManager::performFsck",
                                  status, FSCK_LIMIT_MS);
  // A refused load leaves linuxError untouched.
  if (result == RESULT_FAILED) linuxError = status;
  return result;
}

ReturnCode SdCardManager::isSdCardMountedReadOnly(sd::SdStatus sdCard, bool& readOnly) {
  const std::string& point = sdCard == sd::SLOT_0 ? mountPoints[0] : mountPoints[1];
  // Matches a line such as "/dev/mmcblk0p1 /mnt/sd0 vfat ro,relatime": the options must begin with
  // "ro", directly after the type.
  std::string command = "grep -q '" + point + " vfat ro,' " + mountsFile;
  int status = 0;
  ReturnCode result = runBlocking(command, false, "SdCardManager::isSdCardMountedReadOnly",
                                  status, COMMAND_LIMIT_MS);
  if (result == RESULT_OK) {
    readOnly = true;
    return RESULT_OK;
  }
  // grep exits with 1 when no line matches, which is the answer "not read-only"; a card that is
  // not mounted gives it too. Any other failure, such as status 2 for an unreadable file, leaves
  // readOnly unwritten.
  if (result == RESULT_FAILED && status == 1) {
    readOnly = false;
    return RESULT_OK;
  }
  // A refused load keeps its own code.
  return result;
}

ReturnCode SdCardManager::remountReadWrite(sd::SdStatus sdCard) {
  int card = sdCard == sd::SLOT_0 ? 0 : 1;
  int status = 0;
  // A remount changes the options of an existing mount, so on a card that is not mounted the
  // command fails.
  return runBlocking("mount -o remount,rw " + devices[card] + " " + mountPoints[card], false,
                     "SdCardManager::remountReadWrite", status, COMMAND_LIMIT_MS);
}

ReturnCode SdCardManager::sanitizeCardState(SdCardStatePair* statusPair, sd::SdStatus sdCard) {
  if (sdCard == sd::NONE) sdCard = getPreferredSdCard();
  SdCardStatePair own{sd::OFF, sd::OFF};
  if (statusPair == nullptr) {
    // If the file cannot be read, both states stay OFF and switchOn goes the whole way: power on,
    // then mount.
    sdCardActive(own);
    statusPair = &own;
  }
  // Blocking for this call only: the flag other users see stays as it is.
  ReturnCode result = switchOn(sdCard, true, statusPair, true);
  // A pair that already shows the card mounted ends here with SD_ALREADY_MOUNTED, and the status
  // file is not refreshed.
  if (result != RESULT_OK) return result;
  // The check-up reads the status file only: left stale, it would still show the card lost and
  // start the repair again, whose mount the mounted card refuses.
  return runStatusCommand(true);
}
