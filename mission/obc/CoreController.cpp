#include "mission/obc/CoreController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <initializer_list>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "framework/core/events/EventManagerIF.h"
#include "framework/core/globalfunctions/VersionRecord.h"
#include "framework/core/ipc/EventMessage.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/BootLibrary.h"
#include "hal/linux/CommandExecutor.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/AtomicFile.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/Xadc.h"
#include "mission/obc/scratchApi.h"
#include "mission/obc/shellStatus.h"
#include "mission/startup/utility.h"


namespace core {
std::atomic<int32_t> CURRENT_CHIP{2};
std::atomic<int32_t> CURRENT_COPY{2};
}  // namespace core

namespace {

// The software line of the version file: fixed, not the software's version record.
constexpr const char* SOFTWARE_LINE = "RUZA: v1.12.1";

bool pathExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && lstat(path.c_str(), &info) == 0;
}

std::string firstLine(const std::string& path, bool& read) {
  std::ifstream in(path);
  std::string line;
  read = static_cast<bool>(std::getline(in, line));
  return line;
}

// A whole word of decimal digits (a sign allowed for the signed form) within the type's range.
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

// Writes one byte to the FIFO without the process dying of SIGPIPE when the reader has gone.
ssize_t writeWithoutSigpipe(int fd, char byte) {
  sigset_t pipeSet;
  sigset_t oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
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

void CoreController::initBootCopy() {
  int chip = 2;
  int copy = 2;
  BootLibrary::getChipCopy(&chip, &copy);
  core::CURRENT_CHIP.store(chip);
  core::CURRENT_COPY.store(copy);
}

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
    path = (len > 0 && len <= sizeof(buf)) ? buf : "/bin:/usr/bin";
  }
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

ReturnCode CoreController::validateModeCommand(Mode /*mode*/, Submode /*submode*/,
                                               uint32_t* /*transitionTimeMs*/) {
  return RESULT_OK;
}

ReturnCode CoreController::handleOwnCommand(CommandMessage* message) {
  return handleActionOrHkMessage(message);
}

void CoreController::runControlCycle() {
  if (!firstCycleDone) {
    firstCycleDone = true;
    firstCycleWork();
  }
  drainEventQueue();
  serviceWatchdogFifo();
  sdStateMachine();
  handleMountedCards();
  if (sdCheckCountdown.isExpired()) {
    performSdCardCheck();
    sdCheckCountdown.restartWithTimeout(SD_CHECK_PERIOD_MS);
  }
  readXadcIntoHkSet();
  settleRepeatedLines();
  watchdogDivider.advanceAndCheck();
  timeFileDivider.advanceAndCheck();
}

void CoreController::drainEventQueue() {
  if (eventQueue == nullptr) return;
  EventMessage message;
  while (eventQueue->receiveMessage(&message) == RESULT_OK) {
    if ((message.readEvent() & 0xFFFFFF) == GPS_FIX_CHANGE) {
      lastGpsFix = static_cast<uint8_t>(message.readParameter2() & 0xFF);
    }
  }
}

ReturnCode CoreController::initWatchdogFifo() {
  std::string fifo = FixedPaths::resolve(WATCHDOG_FIFO);
  if (!pathExists(fifo)) {
    infoStream << "Watchdog FIFO " << WATCHDOG_FIFO << " does not exist, can't initiate"
               << " watchdog" << std::endl;
    return RESULT_OK;
  }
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
      errorStream << "Opening pipe " << WATCHDOG_FIFO << " write-only failed with " << error
                  << ": " << strerror(error) << std::endl;
    }
    return;
  }
  if (watchdogFd > 0 && writeWithoutSigpipe(watchdogFd, 'a') != 1) {
    lastWatchdogError = errno;
    watchdogErrors.occurred([&](uint32_t more) { printWatchdogError(more); });
  }
}

void CoreController::printWatchdogError(uint32_t more) {
  errorStream << "Errors writing to watchdog FIFO, code " << lastWatchdogError << ": "
              << strerror(lastWatchdogError);
  if (more > 0) errorStream << " (" << more << " more)";
  errorStream << std::endl;
}

void CoreController::printSlowSetUp(uint32_t more) {
  warningStream << "CoreController::sdInitStateMachine: " << slowSetUpText << " takes too long";
  if (more > 0) warningStream << " (" << more << " more)";
  warningStream << std::endl;
}

void CoreController::settleRepeatedLines() {
  timeFileErrors.settle([&](uint32_t more) { printTimeFileError(lastTimeFileError, more); });
  watchdogErrors.settle([&](uint32_t more) { printWatchdogError(more); });
  slowSetUp.settle([&](uint32_t more) { printSlowSetUp(more); });
  xadc.settle();
}

void CoreController::sdStateMachine() {
  if (sdcMan == nullptr || sdInitState == SD_IDLE) return;
  bool pause = false;
  if (sdInitState == SD_START) {
    sdCycleCount = 0;
    commandExecuted = false;
    sdInitState = SD_UPDATE_STATUS_FILE;
  }
  if (sdInitState == SD_UPDATE_STATUS_FILE) {
    if (!commandExecuted) {
      sdSetupResult = sdcMan->updateStatusFile();
      if (sdSetupResult != RESULT_OK) {
        warningStream << "CoreController::initialize: Updating SD card state file failed"
                      << std::endl;
      }
      commandExecuted = true;
    } else {
      sdInitStateMachine(SD_PREFERRED_ON, "Updating SDC file");
    }
  }
  if (sdInitState == SD_PREFERRED_ON) {
    if (!commandExecuted) {
      sdCardStates = {sd::OFF, sd::OFF};
      ReturnCode active = sdcMan->sdCardActive(sdCardStates);
      prefSdCard = sdcMan->getPreferredSdCard();
      // Corrected before the other card is derived from it: an invalid preferred card would
      // leave the other card's state unknown and card 1 never switched off.
      if (prefSdCard != sd::SLOT_0 && prefSdCard != sd::SLOT_1) {
        warningStream << "Preferred SD card invalid. Setting to card 0.." << std::endl;
        prefSdCard = sd::SLOT_0;
      }
      updateSdInfoOther();
      if (active != RESULT_OK) {
        warningStream << "Getting SD card activity status failed" << std::endl;
      }
      infoStream << "Cold redundant SD card configuration, preferred SD card: "
                 << static_cast<int>(prefSdCard) << std::endl;
      if (prefState == sd::MOUNTED) {
        infoStream << "SD card " << prefText << " already on and mounted at "
                   << (prefSdCard == sd::SLOT_1 ? "/mnt/sd1" : "/mnt/sd0") << std::endl;
        sdInitState = SD_CHECK_OTHER;
      } else if (prefState == sd::OFF) {
        sdSetupResult = sdCardSetup(prefSdCard, sd::ON, prefText, false);
        commandExecuted = true;
      } else if (prefState == sd::ON) {
        sdInitState = SD_PREFERRED_MOUNT;
      }
    } else if (sdInitStateMachine(SD_PREFERRED_MOUNT, "Setting SDC state")) {
      setCardState(prefSdCard, sd::ON);
    }
  }
  if (sdInitState == SD_PREFERRED_MOUNT) {
    if (!commandExecuted) {
      sdSetupResult = sdCardSetup(prefSdCard, sd::MOUNTED, prefText, true);
      commandExecuted = true;
    } else if (sdInitStateMachine(SD_CHECK_OTHER, "Mounting SD card")) {
      setCardState(prefSdCard, sd::MOUNTED);
    }
  }
  if (sdInitState == SD_CHECK_OTHER) {
    if (otherState == sd::ON) {
      sdInitState = SD_OTHER_OFF;
    } else if (otherState == sd::MOUNTED) {
      sdInitState = SD_OTHER_UNMOUNT;
    } else {
      sdInitState = SD_FINISH;
    }
  }
  if (sdInitState == SD_OTHER_OFF) {
    if (!commandExecuted) {
      sdSetupResult = sdCardSetup(otherSdCard, sd::OFF, otherText, false);
      commandExecuted = true;
    } else if (sdInitStateMachine(SD_PAUSE, "Switching off other SD card")) {
      setCardState(otherSdCard, sd::OFF);
    }
  }
  if (sdInitState == SD_OTHER_UNMOUNT) {
    if (!commandExecuted) {
      // Target on: the card is unmounted and stays powered; SD_OTHER_OFF follows.
      sdSetupResult = sdCardSetup(otherSdCard, sd::ON, otherText, true);
      commandExecuted = true;
    } else if (sdInitStateMachine(SD_OTHER_OFF, "Unmounting other SD card")) {
      setCardState(otherSdCard, sd::ON);
    }
  }
  if (sdInitState == SD_PAUSE) pause = true;
  if (sdInitState == SD_FINISH) {
    sdcMan->setBlocking(true);
    if (sdcMan->updateStatusFile() != RESULT_OK) {
      warningStream << "CoreController::initialize: Updating SD card state file failed"
                    << std::endl;
    }
    commandExecuted = false;
    sdInitState = SD_IDLE;
    sdCycleCount = 0;
    sdcMan->setBlocking(false);
    sdCardStates = {sd::OFF, sd::OFF};
    sdcMan->sdCardActive(sdCardStates);
    if (!sdInitDone.load()) {
      updateSdInfoOther();
      sdInitDone.store(true);
      infoStream << "SD card initialization finished" << std::endl;
    }
  }
  if (pause) sdInitState = SD_FINISH;
  sdCycleCount++;
}

bool CoreController::sdInitStateMachine(SdSetupState next, const char* text) {
  SdCardManager::Operation operation = SdCardManager::OP_NONE;
  SdCardManager::CommandProgress progress = sdcMan->checkCurrentOp(operation);
  // Nothing running: a command that ran to its end inside the call, or one that never started.
  bool reached = sdSetupResult == RESULT_OK || sdSetupResult == SdCardManager::SD_ALREADY_ON ||
                 sdSetupResult == SdCardManager::SD_ALREADY_MOUNTED ||
                 sdSetupResult == SdCardManager::SD_ALREADY_OFF;
  if (progress == SdCardManager::CommandProgress::PROGRESS_DONE ||
      (progress == SdCardManager::CommandProgress::PROGRESS_NONE && reached)) {
    sdInitState = next;
    commandExecuted = false;
    sdCycleCount = 0;
    sdTries = 0;
    return true;
  }
  if (progress == SdCardManager::CommandProgress::PROGRESS_RUNNING) {
    if (sdCycleCount > 4) {
      // Every step while it lasts: once, then the count.
      slowSetUpText = text;
      slowSetUp.occurred([&](uint32_t more) { printSlowSetUp(more); });
    }
    if (sdCycleCount < SD_COMMAND_MAX_STEPS) return false;
    sdcMan->abortCurrentOp();
  }
  sdCommandFailed(text);
  return false;
}

void CoreController::refreshCardStates() {
  sdcMan->setBlocking(true);
  sdcMan->updateStatusFile();
  sdcMan->setBlocking(false);
  sdCardStates = {sd::OFF, sd::OFF};
  sdcMan->sdCardActive(sdCardStates);
  updateSdInfoOther();
}

void CoreController::sdCommandFailed(const char* text) {
  sdCycleCount = 0;
  commandExecuted = false;
  refreshCardStates();
  if (++sdTries < SD_COMMAND_TRIES) {
    warningStream << "CoreController::sdStateMachine: " << text << " failed, trying again"
                  << std::endl;
    return;
  }
  sdTries = 0;
  bool preferredStep = sdInitState == SD_PREFERRED_ON || sdInitState == SD_PREFERRED_MOUNT;
  if (preferredStep && !sdFailedOver) {
    // The card that cannot be brought up is given up for the other one, which the next starts
    // keep too (the ground can choose again).
    sdFailedOver = true;
    sd::SdStatus failed = prefSdCard;
    prefSdCard = otherSdCard;
    warningStream << "CoreController::sdStateMachine: SD card " << static_cast<int>(failed)
                  << " could not be brought up, taking SD card " << static_cast<int>(prefSdCard)
                  << std::endl;
    raiseEvent(SD_CARD_FAILED_OVER, failed, prefSdCard);
    sdcMan->setPreferredSdCard(prefSdCard);
    sdcMan->setActiveSdCard(prefSdCard);
    currMntPrefix = sdcMan->getCurrentMountPrefix();
    updateSdInfoOther();
    sdInitState = SD_PREFERRED_ON;
    return;
  }
  if (sdInitState == SD_UPDATE_STATUS_FILE) {
    // Without a fresh status file the cards are taken as off and brought up from there.
    warningStream << "CoreController::sdStateMachine: " << text << " failed, going on"
                  << std::endl;
    sdInitState = SD_PREFERRED_ON;
    return;
  }
  if (preferredStep) {
    errorStream << "CoreController::sdStateMachine: No SD card could be brought up" << std::endl;
  } else {
    warningStream << "CoreController::sdStateMachine: " << text << " failed, going on"
                  << std::endl;
  }
  sdInitState = SD_FINISH;
}

void CoreController::setCardState(sd::SdStatus card, sd::SdCardState state) {
  if (card == prefSdCard) prefState = state;
  if (card == otherSdCard) otherState = state;
  if (card == sd::SLOT_0) sdCardStates.first = state;
  if (card == sd::SLOT_1) sdCardStates.second = state;
}

ReturnCode CoreController::sdCardSetup(sd::SdStatus card, sd::SdCardState target,
                                       const std::string& text, bool printOutput) {
  sdcMan->setPrintCommandOutput(printOutput);
  const char* point = card == sd::SLOT_1 ? "/mnt/sd1" : "/mnt/sd0";
  sd::SdCardState state = card == sd::SLOT_1 ? sdCardStates.second : sdCardStates.first;
  switch (state) {
    case sd::MOUNTED:
      if (target == sd::OFF) {
        infoStream << "Switching off SD card " << text << std::endl;
        return sdcMan->switchOffSdCard(card, true, &sdCardStates);
      }
      if (target == sd::ON) {
        infoStream << "Unmounting SD card " << text << std::endl;
        return sdcMan->unmountSdCard(card);
      }
      if (pathExists(sdcMan->mountPoint(card == sd::SLOT_1 ? sd::SLOT_1 : sd::SLOT_0))) {
        infoStream << "SD card " << text << " already on and mounted at " << point << std::endl;
        return SdCardManager::SD_ALREADY_MOUNTED;
      }
      errorStream << "SD card mounted but expected mount point " << point << " not found!"
                  << std::endl;
      return SdCardManager::DEVICE_FILE_MISSING;
    case sd::ON:
      if (target == sd::OFF) {
        infoStream << "Switching off SD card " << text << std::endl;
        return sdcMan->switchOffSdCard(card, false, &sdCardStates);
      }
      if (target == sd::ON) return RESULT_OK;
      infoStream << "Mounting SD card " << text << " at " << point << std::endl;
      return sdcMan->mountSdCard(card);
    case sd::OFF:
      if (target == sd::OFF) return RESULT_OK;
      if (target == sd::ON) {
        infoStream << "Switching on SD card " << text << std::endl;
        return sdcMan->switchOnSdCard(card, false, &sdCardStates);
      }
      infoStream << "Switching on and mounting SD card " << text << " at " << point << std::endl;
      return sdcMan->switchOnSdCard(card, true, &sdCardStates);
    default:
      warningStream << "CoreController::sdCardSetup: Invalid state for this call" << std::endl;
      return RESULT_OK;
  }
}

void CoreController::updateSdInfoOther() {
  if (prefSdCard == sd::SLOT_0) {
    prefText = "0";
    otherText = "1";
    otherSdCard = sd::SLOT_1;
    prefState = sdCardStates.first;
    otherState = sdCardStates.second;
  } else if (prefSdCard == sd::SLOT_1) {
    prefText = "1";
    otherText = "0";
    otherSdCard = sd::SLOT_0;
    prefState = sdCardStates.second;
    otherState = sdCardStates.first;
  } else {
    warningStream << "CoreController::updateSdInfoOther: Invalid SD card passed" << std::endl;
  }
}

ReturnCode CoreController::performSdCardCheck() {
  if (sdcMan == nullptr) return RESULT_OK;
  SdCardStatePair active{sd::OFF, sd::OFF};
  sdcMan->sdCardActive(active);
  // Blocking commands in this task, each within its time limit.
  for (int number = 0; number < 2; number++) {
    auto card = static_cast<sd::SdStatus>(number);
    if ((number == 0 ? active.first : active.second) != sd::MOUNTED) continue;
    repairIfReadOnly(card);
  }
  return RESULT_OK;
}

bool CoreController::repairIfReadOnly(sd::SdStatus card) {
  const int number = card == sd::SLOT_1 ? 1 : 0;
  bool readOnly = false;
  if (sdcMan->isSdCardMountedReadOnly(card, readOnly) != RESULT_OK) {
    // Not known to be read-only: an fsck could hit a card mounted read-write.
    errorStream << "CoreController::performSdCardCheck: Could not check read-only mount state"
                << std::endl;
    return false;
  }
  if (!readOnly) return false;
  // A card found read-only is checked before it is written again.
  int exitStatus = 0;
  if (sdcMan->performFsck(card, true, exitStatus) != RESULT_OK) {
    // An exit status of fsck, not a system error number.
    errorStream << "CoreController::performSdCardCheck: fsck command on SD Card " << number
                << " failed with exit status " << exitStatus << std::endl;
  }
  if (sdcMan->remountReadWrite(card) != RESULT_OK) {
    errorStream << "CoreController::performSdCardCheck: Remounting SD Card " << number
                << " read-write failed" << std::endl;
  } else {
    warningStream << "CoreController::performSdCardCheck: Remounted SD Card " << number
                  << " read-write" << std::endl;
  }
  return true;
}

ReturnCode CoreController::generateChipStateFile() {
  if (!BoardShell::toolsAvailable()) {
    errorStream << "CoreController::generateChipStateFile: Board tools unavailable, command not "
                   "run"
                << std::endl;
    return RESULT_FAILED;
  }
  shellstatus::Outcome outcome = shellstatus::run("get-chip-prot-status.sh");
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, "CoreController::generateChipStateFile");
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode CoreController::updateProtInfo(bool regenerate) {
  if (regenerate) {
    ReturnCode result = generateChipStateFile();
    if (result != RESULT_OK) {
      warningStream << "CoreController::updateProtInfo: Generating chip state file failed"
                    << std::endl;
      return result;
    }
  }
  std::string path = FixedPaths::resolve(CHIP_PROT_FILE);
  if (!pathExists(path)) return RESULT_FAILED;
  std::ifstream in(path);
  if (!in) return RESULT_FAILED;
  std::string line;
  uint32_t lines = 0;
  while (std::getline(in, line)) {
    ReturnCode result = parseProtectionLine(line);
    if (result != RESULT_OK) {
      warningStream << "CoreController::updateProtInfo: Protection info update failed!"
                    << std::endl;
      return result;
    }
    if (++lines > 4) {
      warningStream << "CoreController::checkAndProtectBootCopy: Line counter larger than 4"
                    << std::endl;
    }
  }
  return RESULT_OK;
}

ReturnCode CoreController::parseProtectionLine(const std::string& line) {
  std::istringstream in(line);
  std::string words[6];
  size_t count = 0;
  while (count < 6 && in >> words[count]) count++;
  if (count < 6) return RESULT_OK;
  int32_t chip = 0;
  int32_t copy = 0;
  if (!parseDecimal(words[1], chip) || !parseDecimal(words[3], copy)) return RESULT_FAILED;
  // A line about an image the board does not have changes nothing.
  if (chip < 0 || chip > 1 || copy < 0 || copy > 1) return RESULT_OK;
  protArray[chip * 2 + copy] = words[5] != "unlocked.";
  return RESULT_OK;
}

bool CoreController::writeProtectImage(int chip, int copy, bool& commandRan, bool& succeeded) {
  if (protArray[chip * 2 + copy]) return true;
  if (commandRan) return false;
  if (chip != core::CURRENT_CHIP.load() || copy != core::CURRENT_COPY.load()) return true;
  std::string command =
      "writeprotect " + std::to_string(chip) + " " + std::to_string(copy) + " " + "1";
  infoStream << "Executing command: " << command << std::endl;
  commandRan = true;
  if (!BoardShell::toolsAvailable()) {
    errorStream << "CoreController::writeProtectImage: Board tools unavailable, command not run"
                << std::endl;
    return true;
  }
  shellstatus::Outcome outcome = shellstatus::run(command);
  if (!outcome.ran || outcome.status != 0) {
    shellstatus::report(outcome, "CoreController::writeProtectImage");
  } else {
    succeeded = true;
  }
  return true;
}

void CoreController::handleMountedCards() {
  // Only the card whose mount point prefixes the files is worked on.
  sd::SdStatus active = sdcMan != nullptr ? sdcMan->getActiveSdCard() : sd::NONE;
  if (active == sd::SLOT_0 || active == sd::SLOT_1) handleMountedCard(active);
  timeFileHandler();
}

void CoreController::handleMountedCard(sd::SdStatus card) {
  if (!mountedPending[card]) return;
  if (sdcMan->isSdCardMounted(card)) {
    if (!mountedWorkDone) {
      // A card that came up read-only is repaired first, so the boot is counted on it.
      repairIfReadOnly(card);
      std::error_code ec;
      std::filesystem::create_directories(sdcMan->mountPoint(card) + "/conf", ec);
      versionFileInit();
      setClockFromTimeFile();
      performRebootFileHandling(false);
      mountedWorkDone = true;
    }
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
  if (more > 0) errorStream << " (" << more << " more)";
  errorStream << std::endl;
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

ReturnCode CoreController::executeActionCommand(ActionId actionId, QueueId commandedBy,
                                                const uint8_t* data, size_t size) {
  switch (actionId) {
    case LIST_DIRECTORY_INTO_FILE:
      return actionListDirectoryIntoFile(actionId, commandedBy, data, size);
    case ENABLE_BOOT_COUNTING: {
      if (data == nullptr || size < 1) return INVALID_ACTION_PARAMETERS;
      std::string prefix = sdcMan != nullptr ? sdcMan->getCurrentMountPrefix() : currMntPrefix;
      readRebootRecord(prefix + rebootFilePath, rebootFile);
      if (data[0] > 1) return INVALID_ACTION_PARAMETERS;
      rebootFile.enabled = data[0] == 1;
      return writeRebootFileBelow(prefix, rebootFile) ? EXECUTION_COMPLETE : FS_GENERIC_FAILURE;
    }
    case RESET_BOOT_COUNTERS: {
      bool stored = false;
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
      if (data == nullptr || size != 3 || data[1] > 1 || data[2] > 1) {
        return INVALID_ACTION_PARAMETERS;
      }
      return setImageLock(data[0] != 0, data[1], data[2]) ? EXECUTION_COMPLETE
                                                          : FS_GENERIC_FAILURE;
    case SET_MAX_BOOT_COUNT: {
      if (data == nullptr || size < 1) return INVALID_ACTION_PARAMETERS;
      std::string prefix = sdcMan != nullptr ? sdcMan->getCurrentMountPrefix() : currMntPrefix;
      readRebootRecord(prefix + rebootFilePath, rebootFile);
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

ReturnCode CoreController::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                      LocalDataPoolManager& manager) {
  localDataPoolMap.emplace(core::TEMPERATURE, &temperatureEntry);
  localDataPoolMap.emplace(core::PS_VOLTAGE, &psVoltageEntry);
  localDataPoolMap.emplace(core::PL_VOLTAGE, &plVoltageEntry);
  HkSubscriptionParams params;
  params.sid = hkSet.getSetSid();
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
    hkSet.abandonRead();
    return;
  }
  hkSet.temperature.setDataValid(xadc.getTemperature(hkSet.temperature.value) == RESULT_OK);
  hkSet.psVoltage.setDataValid(xadc.getVccPint(hkSet.psVoltage.value) == RESULT_OK);
  hkSet.plVoltage.setDataValid(xadc.getVccInt(hkSet.plVoltage.value) == RESULT_OK);
  hkSet.commit(LockWaitMode::WAIT_TIMEOUT, 20);
}

// ---------------------------------------------------------------- reboot file

namespace {

const char* const REBOOT_KEYS[13] = {"on:",        "maxcnt:",    "img00:",     "img01:",
                                     "img10:",     "img11:",     "img00lock:", "img01lock:",
                                     "img10lock:", "img11lock:", "bootflag:",  "last:",
                                     "next:"};

uint32_t& counterOf(CoreController::RebootFile& file, int32_t chip, int32_t copy) {
  if (chip == 0) return copy == 0 ? file.img00Cnt : file.img01Cnt;
  return copy == 0 ? file.img10Cnt : file.img11Cnt;
}

bool& lockOf(CoreController::RebootFile& file, int32_t chip, int32_t copy) {
  if (chip == 0) return copy == 0 ? file.img00Lock : file.img01Lock;
  return copy == 0 ? file.img10Lock : file.img11Lock;
}

bool usable(CoreController::RebootFile& file, int32_t chip, int32_t copy) {
  return counterOf(file, chip, copy) < file.maxCount && !lockOf(file, chip, copy);
}

uint32_t saturatedByte(uint32_t count) { return count > 0xFF ? 0xFF : count; }

}  // namespace

bool CoreController::readRebootFile(const std::string& path, RebootFile& file) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  size_t index = 0;
  while (index < 13 && std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, first, second;
    words >> key >> first >> second;
    if (key.find(REBOOT_KEYS[index]) == std::string::npos) return false;
    uint32_t number = 0;
    int32_t a = 0;
    int32_t b = 0;
    switch (index) {
      case 0:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10: {
        if (first != "0" && first != "1") return false;
        bool flag = first == "1";
        if (index == 0) file.enabled = flag;
        if (index == 6) file.img00Lock = flag;
        if (index == 7) file.img01Lock = flag;
        if (index == 8) file.img10Lock = flag;
        if (index == 9) file.img11Lock = flag;
        if (index == 10) file.bootFlag = flag;
        break;
      }
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        if (!parseUnsigned(first, number)) return false;
        if (index == 1) file.maxCount = number;
        if (index == 2) file.img00Cnt = number;
        if (index == 3) file.img01Cnt = number;
        if (index == 4) file.img10Cnt = number;
        if (index == 5) file.img11Cnt = number;
        break;
      default: {
        // An image is a chip and copy of 0 or 1; 2 stands for none in "next:".
        int32_t most = index == 11 ? 1 : 2;
        if (!parseDecimal(first, a) || !parseDecimal(second, b) || a < 0 || b < 0 || a > most ||
            b > most) {
          return false;
        }
        if (index == 11) {
          file.lastChip = a;
          file.lastCopy = b;
        } else {
          file.nextChip = a;
          file.nextCopy = b;
        }
        break;
      }
    }
    index++;
  }
  return index >= 12;
}

bool CoreController::writeRebootFile(const RebootFile& file) {
  return writeRebootFileBelow(currMntPrefix, file);
}

bool CoreController::writeRebootFileBelow(const std::string& prefix, const RebootFile& file) {
  std::string path = prefix + rebootFilePath;
  std::ostringstream text;
  text << "on: " << file.enabled << "\n"
       << "maxcnt: " << file.maxCount << "\n"
       << "img00: " << file.img00Cnt << "\n"
       << "img01: " << file.img01Cnt << "\n"
       << "img10: " << file.img10Cnt << "\n"
       << "img11: " << file.img11Cnt << "\n"
       << "img00lock: " << file.img00Lock << "\n"
       << "img01lock: " << file.img01Lock << "\n"
       << "img10lock: " << file.img10Lock << "\n"
       << "img11lock: " << file.img11Lock << "\n"
       << "bootflag: " << file.bootFlag << "\n"
       << "last: " << file.lastChip << " " << file.lastCopy << "\n"
       << "next: " << file.nextChip << " " << file.nextCopy << "\n";
  // On the card, whole, before anything reboots the board; the last good record stays beside it.
  if (atomicfile::replaceKeepingCopy(path, text.str())) return true;
  int error = errno;
  warningStream << "CoreController::writeRebootFile: Storing the reboot file failed: "
                << strerror(error) << std::endl;
  raiseEvent(REBOOT_FILE_NOT_STORED, static_cast<uint32_t>(error), 0);
  return false;
}

bool CoreController::readRebootRecord(const std::string& path, RebootFile& file) {
  RebootFile read = file;
  if (readRebootFile(path, read)) {
    file = read;
    return true;
  }
  // Neither readable: what the file gave before its fault stays, as a single read leaves it.
  RebootFile partial = read;
  read = file;
  if (!readRebootFile(atomicfile::keptCopyOf(path), read)) {
    file = partial;
    return false;
  }
  infoStream << "CoreController::readRebootRecord: Reboot file unreadable, taking its kept copy"
             << std::endl;
  file = read;
  return true;
}

ReturnCode CoreController::performRebootFileHandling(bool recreate) {
  std::string path = currMntPrefix + rebootFilePath;
  // A file cut short by a kill falls back to the kept copy instead of resetting every counter.
  if (recreate || !readRebootRecord(path, rebootFile)) {
    infoStream << "CoreController::performRebootFileHandling: Recreating reboot file"
               << std::endl;
    uint32_t maxCount = rebootFile.maxCount;
    rebootFile = RebootFile();
    rebootFile.maxCount = maxCount;
    writeRebootFile(rebootFile);
  }
  const int32_t chip = core::CURRENT_CHIP.load();
  const int32_t copy = core::CURRENT_COPY.load();
  // Every boot counts, healthy ones too: the ground resets the counters.
  uint32_t& count = counterOf(rebootFile, chip, copy);
  if (count < UINT32_MAX) count++;
  if (rebootFile.bootFlag) {
    uint32_t p1 = (static_cast<uint32_t>(rebootFile.lastChip) << 16) |
                  static_cast<uint32_t>(rebootFile.lastCopy);
    uint32_t p2 = saturatedByte(rebootFile.img00Cnt) << 24 |
                  saturatedByte(rebootFile.img01Cnt) << 16 |
                  saturatedByte(rebootFile.img10Cnt) << 8 | saturatedByte(rebootFile.img11Cnt);
    raiseEvent(REBOOT_MECHANISM_TRIGGERED, p1, p2);
    rebootFile.bootFlag = false;
  }
  if (rebootFile.nextChip != 2 && rebootFile.nextCopy != 2 &&
      (rebootFile.nextChip != chip || rebootFile.nextCopy != copy)) {
    warningStream << "CoreController::performRebootFileHandling: Expected to be on image "
                  << rebootFile.nextChip << " " << rebootFile.nextCopy
                  << " but currently on other image. Locking " << rebootFile.nextChip << " "
                  << rebootFile.nextCopy << std::endl;
    lockOf(rebootFile, rebootFile.nextChip, rebootFile.nextCopy) = true;
  }
  rebootFile.lastChip = chip;
  rebootFile.lastCopy = copy;
  if (!rebootFile.enabled || count < rebootFile.maxCount) {
    rebootFile.nextChip = 2;
    rebootFile.nextCopy = 2;
    writeRebootFile(rebootFile);
    return RESULT_OK;
  }
  int32_t targetChip = -1;
  int32_t targetCopy = -1;
  auto pick = [&](std::initializer_list<std::pair<int32_t, int32_t>> candidates) {
    for (auto [c, k] : candidates) {
      if (usable(rebootFile, c, k)) {
        targetChip = c;
        targetCopy = k;
        return true;
      }
    }
    return false;
  };
  auto fallback = [&] {
    if (!rebootFile.img00Lock) {
      targetChip = 0;
      targetCopy = 0;
    }
  };
  if (chip == 0 && copy == 0) {
    if (!pick({{0, 1}, {1, 0}, {1, 1}})) {
      warningStream << "All reboot counts too high or all fallback images locked, already on "
                       "fallback image"
                    << std::endl;
    }
  } else if (chip == 0 && copy == 1) {
    if (!pick({{0, 0}, {1, 0}}) && !(!rebootFile.img00Lock && pick({{1, 1}}))) fallback();
  } else if (chip == 1 && copy == 0) {
    if (!pick({{1, 1}, {0, 0}, {0, 1}})) fallback();
  } else if (chip == 1 && copy == 1) {
    if (!pick({{1, 0}, {0, 0}, {0, 1}})) fallback();
  }
  if (targetChip < 0) {
    writeRebootFile(rebootFile);
    return RESULT_OK;
  }
  // No prepareReboot here: the cards and protection stay as they are for the automatic switch.
  rebootFile.bootFlag = true;
  infoStream << "Boot counter for image " << chip << " " << copy << " too high. Rebooting to "
             << targetChip << " " << targetCopy << std::endl;
  rebootFile.nextChip = targetChip;
  rebootFile.nextCopy = targetCopy;
  // A switch whose record is not on the card would be counted nowhere: not commanded.
  if (!writeRebootFile(rebootFile)) {
    warningStream << "CoreController::performRebootFileHandling: Reboot record not stored, image "
                     "switch not commanded"
                  << std::endl;
    return RESULT_FAILED;
  }
  BootLibrary::bootCopy(targetChip, targetCopy);
  writeRebootFile(rebootFile);
  return RESULT_OK;
}

bool CoreController::resetBootCounter(int32_t chip, int32_t copy) {
  readRebootRecord(currMntPrefix + rebootFilePath, rebootFile);
  if (chip == 4 && copy == 4) {
    rebootFile.img00Cnt = rebootFile.img01Cnt = rebootFile.img10Cnt = rebootFile.img11Cnt = 0;
  } else {
    counterOf(rebootFile, chip, copy) = 0;
  }
  return writeRebootFile(rebootFile);
}

bool CoreController::setImageLock(bool lock, int32_t chip, int32_t copy) {
  readRebootRecord(currMntPrefix + rebootFilePath, rebootFile);
  lockOf(rebootFile, chip, copy) = lock;
  return writeRebootFile(rebootFile);
}

void CoreController::prepareReboot() {
  if (sdcMan != nullptr) {
    sdcMan->setBlocking(true);
    sdcMan->switchOffSdCard(sd::SLOT_0, true, nullptr);
    sdcMan->switchOffSdCard(sd::SLOT_1, true, nullptr);
  }
  bool commandRan = false;
  bool succeeded = false;
  for (int image = 0; image < 4; image++) {
    if (!writeProtectImage(image / 2, image % 2, commandRan, succeeded)) break;
  }
  if (succeeded) infoStream << "Running slot was writeprotected before reboot" << std::endl;
}

ReturnCode CoreController::actionPerformReboot(const uint8_t* data, size_t size) {
  if (data == nullptr || size < 1) return INVALID_ACTION_PARAMETERS;
  if (sdcMan != nullptr) sdcMan->setBlocking(true);
  if (data[0] != 0) {
    infoStream << "CoreController::actionPerformReboot: Rebooting on current image" << std::endl;
    prepareReboot();
    if (!BoardShell::toolsAvailable()) {
      errorStream << "CoreController::actionPerformReboot: Board tools unavailable, command not "
                     "run"
                  << std::endl;
      return RESULT_FAILED;
    }
    shellstatus::Outcome outcome = shellstatus::run("xsc_boot_copy -r");
    if (outcome.ran && outcome.status == 0) return EXECUTION_COMPLETE;
    shellstatus::report(outcome, "CoreController::executeAction");
    recoverFromFailedReboot();
    return RESULT_FAILED;
  }
  if (size < 3 || data[1] > 1 || data[2] > 1) return INVALID_ACTION_PARAMETERS;
  infoStream << "CoreController::actionPerformReboot: Rebooting on " << static_cast<int>(data[1])
             << " " << static_cast<int>(data[2]) << std::endl;
  generateChipStateFile();
  prepareReboot();
  BootLibrary::bootCopy(data[1], data[2]);
  // Still running: the reboot did not happen.
  recoverFromFailedReboot();
  return RESULT_FAILED;
}

void CoreController::recoverFromFailedReboot() {
  if (sdcMan == nullptr) return;
  // The cards were switched off for the reboot: the preferred one comes back, and the status
  // file says so, or every later card action would find none.
  sd::SdStatus card = prefSdCard == sd::SLOT_1 ? sd::SLOT_1 : sd::SLOT_0;
  // The status file still shows the cards as they were before they were switched off.
  sdcMan->refreshStatusFile();
  ReturnCode result = sdcMan->sanitizeCardState(nullptr, card);
  sdcMan->setBlocking(false);
  if (result == RESULT_OK || result == SdCardManager::SD_ALREADY_MOUNTED) {
    warningStream << "CoreController: Reboot did not take place, SD card "
                  << static_cast<int>(card) << " mounted again" << std::endl;
  } else {
    errorStream << "CoreController: Reboot did not take place, SD card "
                << static_cast<int>(card) << " could not be mounted again" << std::endl;
  }
}

ReturnCode CoreController::actionRebootSystem(ActionId actionId, QueueId commandedBy) {
  prepareReboot();
  if (!BoardShell::toolsAvailable()) {
    errorStream << "CoreController::actionRebootSystem: Board tools unavailable, command not run"
                << std::endl;
    actionHelper.reportCompletion(false, commandedBy, actionId, RESULT_FAILED);
    return RESULT_OK;
  }
  shellstatus::Outcome outcome = shellstatus::run("reboot");
  if (!outcome.ran || outcome.status != 0) {
    // A reboot that was refused is told to the ground, not left open.
    shellstatus::report(outcome, "CoreController::executeAction");
    recoverFromFailedReboot();
    actionHelper.reportCompletion(false, commandedBy, actionId, RESULT_FAILED);
  }
  return RESULT_OK;
}
