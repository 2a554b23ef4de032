/*
 * Does the on-board computer's upkeep in one periodic task. The constructor opens the watchdog
 * FIFO, takes the SD card manager and reads the running image; initialize registers for events and
 * extends PATH; initializeInTaskContext chooses the card and its mount prefix. After that
 * runControlCycle handles events, the watchdog, the cards and the monitor values in a fixed order.
 * The card set-up advances through sdStateMachine, called from all four of these places. Action
 * commands that change the reboot record read it from the card, alter it and write it back.
 */
#include "mission/obc/CoreController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/PosixThread.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/BootLibrary.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/CoreControllerDetail.h"
#include "mission/obc/Xadc.h"
#include "mission/obc/scratchApi.h"
#include "mission/obc/shellStatus.h"

namespace core {
std::atomic<int32_t> CURRENT_CHIP{2};
std::atomic<int32_t> CURRENT_COPY{2};
}  // namespace core

namespace corectrl {

// lstat does not follow links, so a link whose target is missing still counts as existing. An
// empty path does not exist.
bool pathExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

// The read flag turns false for a file that is missing or empty; a blank first line gives true and
// an empty string.
std::string firstLine(const std::string& path, bool& read) {
  std::ifstream in(path);
  std::string line;
  read = static_cast<bool>(std::getline(in, line));
  return line;
}

// Accepts an optional sign and digits, and leaves value alone on refusal. The limit of 11
// characters fits "-2147483648" and keeps the 64-bit sum from overflowing; "2147483648" passes the
// length check but fails the range check.
bool parseDecimal(const std::string& word, int32_t& value) {
  if (word.empty() || word.size() > 11) return false;
  size_t i = word[0] == '-' || word[0] == '+' ? 1 : 0;
  if (i == word.size()) return false;
  int64_t number = 0;
  for (; i < word.size(); i++) {
    if (word[i] < '0' || word[i] > '9') return false;
    number = number * 10 + (word[i] - '0');
  }
  if (word[0] == '-') number = -number;
  if (number < INT32_MIN || number > INT32_MAX) return false;
  value = static_cast<int32_t>(number);
  return true;
}

// Takes no sign. Ten characters are enough for 4294967295; "4294967296" is just as long and is
// refused by the range check.
bool parseUnsigned(const std::string& word, uint32_t& value) {
  if (word.empty() || word.size() > 10) return false;
  uint64_t number = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<uint64_t>(c - '0');
  }
  if (number > UINT32_MAX) return false;
  value = static_cast<uint32_t>(number);
  return true;
}

}  // namespace corectrl

using corectrl::pathExists;

namespace {

// Writes one byte to the FIFO without the process dying of SIGPIPE when the reader has gone.
ssize_t writeWithoutSigpipe(int fd, char byte) {
  sigset_t pipeSet;
  sigset_t oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  // The block applies to this thread alone, so the signal stays pending instead of ending the
  // process, and other threads keep their own masks.
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  ssize_t written = write(fd, &byte, 1);
  int savedErrno = errno;
  if (written < 0 && errno == EPIPE) {
    // Consume the signal this write raised, so unblocking does not deliver it.
    timespec none{0, 0};
    sigtimedwait(&pipeSet, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  errno = savedErrno;
  return written;
}

}  // namespace

CoreController::CoreController(ObjectId objectId)
    : ExtendedControllerBase(objectId, objects::NO_OBJECT, 5),
      versionFilePath(std::string("/") + "conf" + "/" + "version.txt"),
      rebootFilePath(std::string("/") + "conf" + "/" + "reboot.txt"),
      timeFilePath(std::string("/") + "conf" + "/" + "time.txt"),
      hkSet(this),
      sdCheckCountdown(SD_CHECK_PERIOD_MS, true) {
  // A file system exception is printed and not passed on, so the object still gets built; the
  // steps after the throwing one in this block are skipped.
  try {
    if (initWatchdogFifo() == RESULT_FAILED) {
      warningStream << "CoreController::CoreController: Watchdog FIFO init failed" << std::endl;
    }
    sdcMan = SdCardManager::singleton();
    if (sdcMan == nullptr) {
      errorStream << "CoreController::CoreController: SD card manager invalid!" << std::endl;
    } else {
      sdcMan->setBlocking(false);
    }
    sdStateMachine();
    initBootCopy();
  } catch (const std::filesystem::filesystem_error& e) {
    errorStream << "CoreController::CoreController: Failed with exception " << e.what()
                << std::endl;
  }
  // Expired from the start, so the first control cycle runs the card check instead of waiting 120
  // s for it.
  sdCheckCountdown.forceExpiry();
  eventQueue = QueueFactory::singleton()->newMessageQueue(5, EventMessage::EVENT_MESSAGE_SIZE);
}

CoreController::~CoreController() { QueueFactory::singleton()->destroyMessageQueue(eventQueue); }

void CoreController::writeBootCopyFile() {
  std::string file = FixedPaths::resolve(CURR_COPY_FILE);
  if (file.empty() || pathExists(file)) return;
  if (!BoardShell::toolsAvailable()) {
    errorStream << "CoreController::initBootCopy: Board tools unavailable, command not run"
                << std::endl;
    return;
  }
  shellstatus::Outcome outcome = shellstatus::run("xsc_boot_copy > " + file);
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, "CoreController::initBootCopy");
  }
}

void CoreController::firstCycleWork() {
  // Board tools the start-up need not wait for: run in the first cycle instead of before the
  // tasks start. Nothing in the system reads the boot copy file; the count starts at 0 again.
  writeBootCopyFile();
  if (scratch::writeNumber(scratch::ALLOC_FAILURE_COUNT, 0) != RESULT_OK) {
    warningStream << "CoreController::initialize: Setting up alloc failure count failed"
                  << std::endl;
  }
}

// The locals start at 2, which names no image, so a call that leaves them unset publishes the same
// unknown image as before. This has to run ahead of initialize, which reports both values in
// REBOOT_SW.
void CoreController::initBootCopy() {
  int chip = 2;
  int copy = 2;
  BootLibrary::getChipCopy(&chip, &copy);
  core::CURRENT_CHIP.store(chip);
  core::CURRENT_COPY.store(copy);
}

// Failures here are printed but the result stays RESULT_OK, so the controller still runs and feeds
// the watchdog, if need be without GPS events.
ReturnCode CoreController::initialize() {
  if (ExtendedControllerBase::initialize() != RESULT_OK) {
    warningStream << "CoreController::initialize: Base init failed" << std::endl;
  }
  sdStateMachine();
  raiseEvent(REBOOT_SW, static_cast<uint32_t>(core::CURRENT_CHIP.load()),
             static_cast<uint32_t>(core::CURRENT_COPY.load()));
  auto* manager = ObjectManager::singleton()->findObjectAs<EventManagerIF>(objects::EVENT_MANAGER);
  if (manager == nullptr || eventQueue == nullptr) {
    warningStream << "CoreController::initialize: No valid event manager found or queue invalid"
                  << std::endl;
  } else {
    if (manager->addListener(eventQueue->getQueueId(), false) != RESULT_OK) {
      warningStream << "CoreController::initialize: Registering as event listener failed"
                    << std::endl;
    }
    if (manager->listenToEvent(eventQueue->getQueueId(), event::getEventId(GPS_FIX_CHANGE)) !=
        RESULT_OK) {
      warningStream << "Subscribing for GPS GPS_FIX_CHANGE event failed" << std::endl;
    }
  }
  // On the main thread, before any task runs: setenv is not safe beside other threads.
  extendPath();
  return RESULT_OK;
}

void CoreController::extendPath() {
  const char* current = getenv("PATH");
  std::string path;
  if (current != nullptr && current[0] != '\0') {
    path = current;
  } else {
    // No PATH at all: the system's default, never an empty entry (the current directory).
    char buf[256] = {};
    size_t len = confstr(_CS_PATH, buf, sizeof(buf));
    // confstr returns the size it needs with the terminator; more than 256 means buf holds a
    // cut-off list, so the fixed default is used.
    path = (len > 0 && len <= sizeof(buf)) ? buf : "/bin:/usr/bin";
  }
  // Added at the end, so a program of the same name in an earlier folder is found first.
  path += ":/home/root/scripts:/usr/local/bin";
  setenv("PATH", path.c_str(), 1);
}

ReturnCode CoreController::initializeInTaskContext() {
  if (sdcMan != nullptr) {
    prefSdCard = sdcMan->getPreferredSdCard();
    // As the set-up corrects it: a value naming no card is card 0, for the set-up too.
    if (prefSdCard != sd::SLOT_1) prefSdCard = sd::SLOT_0;
    // The card whose mount point prefixes the files.
    sdcMan->setActiveSdCard(prefSdCard);
    currMntPrefix = sdcMan->getCurrentMountPrefix();
  }
  sdStateMachine();
  handleMountedCards();
  // Read once per run: later runs of the script refresh the file, not these states.
  updateProtInfo(true);
  if (watchdogFd > 0) {
    infoStream << "Opened watchdog FIFO successfully.." << std::endl;
  }
  return ExtendedControllerBase::initializeInTaskContext();
}

// The control cycle does not depend on the mode, so any mode and submode is accepted.
ReturnCode CoreController::validateModeCommand(Mode /*mode*/, Submode /*submode*/,
                                               uint32_t* /*transitionTimeMs*/) {
  return RESULT_OK;
}

ReturnCode CoreController::handleOwnCommand(CommandMessage* message) {
  return handleActionOrHkMessage(message);
}

void CoreController::runControlCycle() {
  const uint64_t cycleStartNs = PosixThread::monotonicNs();
  // Time spent on the cards, their tools and state files.
  uint64_t storageNs = 0;
  if (!firstCycleDone) {
    // Set before the work, so a failed tool or counter write is not tried again in the next cycle.
    firstCycleDone = true;
    firstCycleWork();
    storageNs = PosixThread::monotonicNs() - cycleStartNs;
  }
  drainEventQueue();
  // Fed before the card work, so a slow card step cannot delay the byte of this cycle.
  serviceWatchdogFifo();
  const uint64_t cardsStartNs = PosixThread::monotonicNs();
  sdStateMachine();
  handleMountedCards();
  if (sdCheckCountdown.isExpired()) {
    performSdCardCheck();
    sdCheckCountdown.restartWithTimeout(SD_CHECK_PERIOD_MS);
  }
  storageNs += PosixThread::monotonicNs() - cardsStartNs;
  readXadcIntoHkSet();
  settleRepeatedLines();
  // The dividers move on last, so isDue gives one answer for the whole cycle.
  watchdogDivider.advanceAndCheck();
  timeFileDivider.advanceAndCheck();
  reportOverrun(PosixThread::monotonicNs() - cycleStartNs, storageNs);
}

void CoreController::reportOverrun(uint64_t cycleNs, uint64_t storageNs) {
  // The card's commands and fsyncs run in the cycle; a slow card overruns the period. Said
  // beside the task's missed deadline, so the operator sees whether the card caused it.
  if (executingTask == nullptr) return;
  // Widened before the multiplication: in 32 bits a period above 4294 ms would overflow. With a
  // 400 ms period, a cycle of 650 ms with 600 ms on the cards prints 650 and 600, and one of 399
  // ms prints nothing.
  const uint64_t periodNs = uint64_t{executingTask->getPeriodInMs()} * 1000000ULL;
  if (cycleNs < periodNs) return;
  warningStream << "CoreController::runControlCycle: Cycle took " << cycleNs / 1000000ULL << " ms, "
                << storageNs / 1000000ULL << " ms of it on the SD cards" << std::endl;
}

void CoreController::drainEventQueue() {
  if (eventQueue == nullptr) return;
  EventMessage message;
  // Runs until the queue is empty, so with several fix changes waiting the newest one counts.
  while (eventQueue->receiveMessage(&message) == RESULT_OK) {
    if ((message.readEvent() & 0xFFFFFF) == GPS_FIX_CHANGE) {
      lastGpsFix = static_cast<uint8_t>(message.readParameter2() & 0xFF);
    }
  }
}

ReturnCode CoreController::initWatchdogFifo() {
  std::string fifo = FixedPaths::resolve(WATCHDOG_FIFO);
  // A missing FIFO is no failure; watchdogFd stays 0, and serviceWatchdogFifo then does nothing
  // for the rest of the run.
  if (!pathExists(fifo)) {
    infoStream << "Watchdog FIFO " << WATCHDOG_FIFO << " does not exist, can't initiate"
               << " watchdog" << std::endl;
    return RESULT_OK;
  }
  // O_NONBLOCK makes opening for writing fail with ENXIO when nobody reads the FIFO, where a plain
  // open would wait for a reader and hold up the start.
  watchdogFd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (watchdogFd >= 0) return RESULT_OK;
  if (errno == ENXIO) {
    watchdogFd = -2;
    infoStream << "kelu-watchdog not running. FIFO can not be opened" << std::endl;
    return RESULT_OK;
  }
  int error = errno;
  errorStream << "Opening pipe " << WATCHDOG_FIFO << " write-only failed with " << error << ": "
              << strerror(error) << std::endl;
  return RESULT_FAILED;
}

// Acts on watchdogFd in due cycles: -2 tries to open again, above 0 writes one byte, and -1 from
// any other open error does neither.
void CoreController::serviceWatchdogFifo() {
  if (watchdogFd == 0 || !watchdogDivider.isDue()) return;
  if (watchdogFd == -2) {
    int fd = open(FixedPaths::resolve(WATCHDOG_FIFO).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      watchdogFd = fd;
      infoStream << "Opened " << WATCHDOG_FIFO << " successfully" << std::endl;
    } else if (errno != ENXIO) {
      int error = errno;
      watchdogFd = fd;
      errorStream << "Opening pipe " << WATCHDOG_FIFO << " write-only failed with " << error << ": "
                  << strerror(error) << std::endl;
    }
    return;
  }
  // A full pipe counts as an error too, as the descriptor does not block and write then fails with
  // EAGAIN.
  if (watchdogFd > 0 && writeWithoutSigpipe(watchdogFd, 'a') != 1) {
    lastWatchdogError = errno;
    watchdogErrors.occurred([&](uint32_t more) { printWatchdogError(more); });
  }
}

void CoreController::printWatchdogError(uint32_t more) {
  errorStream << "Errors writing to watchdog FIFO, code " << lastWatchdogError << ": "
              << strerror(lastWatchdogError);
  errorStream << RepeatedLine::countSuffix(more) << std::endl;
}

void CoreController::printSlowSetUp(uint32_t more) {
  warningStream << "CoreController::sdInitStateMachine: " << slowSetUpText << " takes too long";
  warningStream << RepeatedLine::countSuffix(more) << std::endl;
}

// Needed every cycle because a burst ends in silence: no further failure comes along to print its
// count.
void CoreController::settleRepeatedLines() {
  timeFileErrors.settle([&](uint32_t more) { printTimeFileError(lastTimeFileError, more); });
  watchdogErrors.settle([&](uint32_t more) { printWatchdogError(more); });
  slowSetUp.settle([&](uint32_t more) { printSlowSetUp(more); });
  xadc.settle();
}

ReturnCode CoreController::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                const uint8_t* data, size_t size) {
  switch (actionId) {
    case LIST_DIRECTORY_INTO_FILE:
      return actionListDirectoryIntoFile(actionId, commandedBy, data, size);
    case ENABLE_BOOT_COUNTING: {
      if (data == nullptr || size < 1) return INVALID_ACTION_PARAMETERS;
      std::string prefix = sdcMan != nullptr ? sdcMan->getCurrentMountPrefix() : currMntPrefix;
      // Read afresh, so that the one changed field goes back together with the counters and locks
      // now on the card.
      readRebootRecord(prefix + rebootFilePath, rebootFile);
      if (data[0] > 1) return INVALID_ACTION_PARAMETERS;
      rebootFile.enabled = data[0] == 1;
      return writeRebootFileBelow(prefix, rebootFile) ? EXECUTION_COMPLETE : FS_GENERIC_FAILURE;
    }
    case RESET_BOOT_COUNTERS: {
      bool stored = false;
      // Without data all four images are reset; two bytes pick one, so 1, 0 resets image 10.
      if (size == 0) {
        stored = resetBootCounter(4, 4);
      } else if (size == 2 && data != nullptr && data[0] <= 1 && data[1] <= 1) {
        stored = resetBootCounter(data[0], data[1]);
      } else {
        return INVALID_ACTION_PARAMETERS;
      }
      return stored ? EXECUTION_COMPLETE : FS_GENERIC_FAILURE;
    }
    case SET_IMAGE_LOCK:
      // The three bytes are lock, chip and copy: 1, 0, 1 locks image 01, and any first byte but 0
      // locks.
      if (data == nullptr || size != 3 || data[1] > 1 || data[2] > 1) {
        return INVALID_ACTION_PARAMETERS;
      }
      return setImageLock(data[0] != 0, data[1], data[2]) ? EXECUTION_COMPLETE : FS_GENERIC_FAILURE;
    case SET_MAX_BOOT_COUNT: {
      if (data == nullptr || size < 1) return INVALID_ACTION_PARAMETERS;
      std::string prefix = sdcMan != nullptr ? sdcMan->getCurrentMountPrefix() : currMntPrefix;
      readRebootRecord(prefix + rebootFilePath, rebootFile);
      // One byte of data, so the limit set by command reaches 255 at most.
      rebootFile.maxCount = data[0];
      return writeRebootFileBelow(prefix, rebootFile) ? EXECUTION_COMPLETE : FS_GENERIC_FAILURE;
    }
    case REBOOT_TO_IMAGE:
      return actionPerformReboot(data, size);
    case REBOOT_SYSTEM:
      return actionRebootSystem(actionId, commandedBy);
    default:
      return UNKNOWN_ACTION;
  }
}

ReturnCode CoreController::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                      LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(core::TEMPERATURE, &temperatureEntry);
  localDataPoolMap.emplace(core::PS_VOLTAGE, &psVoltageEntry);
  localDataPoolMap.emplace(core::PL_VOLTAGE, &plVoltageEntry);
  HkSubscriptionParams params;
  params.sid = hkSet.getSetSid();
  // The set is subscribed at 10 s but reports nothing until reporting is switched on.
  params.enableReporting = false;
  params.collectionIntervalSeconds = 10.0f;
  params.isDiagnostics = false;
  manager.subscribePeriodicReport(params);
  return RESULT_OK;
}

LocalPoolDataSetBase* CoreController::getDataSetHandle(Sid sid) {
  return sid == hkSet.getSetSid() ? &hkSet : nullptr;
}

void CoreController::readXadcIntoHkSet() {
  if (hkSet.read(LockWaitMode::WAIT_TIMEOUT, 20) != RESULT_OK) {
    // When the set cannot be read within 20 ms, the attempt is given up and this cycle takes no
    // new values.
    hkSet.abandonRead();
    return;
  }
  // The getter writes straight into the set's value and its result becomes the validity, so one
  // failed channel does not spoil the other two.
  hkSet.temperature.setDataValid(xadc.getTemperature(hkSet.temperature.value) == RESULT_OK);
  hkSet.psVoltage.setDataValid(xadc.getVccPint(hkSet.psVoltage.value) == RESULT_OK);
  hkSet.plVoltage.setDataValid(xadc.getVccInt(hkSet.plVoltage.value) == RESULT_OK);
  hkSet.commit(LockWaitMode::WAIT_TIMEOUT, 20);
}
