#include "mission/obc/CoreController.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
#include "hal/linux/FixedPaths.h"
#include "mission/obc/Xadc.h"
#include "mission/obc/scratchApi.h"
#include "mission/obc/shellStatus.h"
#include "mission/startup/utility.h"

extern char** environ;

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

// Whether a text may be handed to a program as a path: not empty, no control character.
bool plainText(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The path as this profile opens it, or "" when it climbs out of the run root.
std::string resolveInsideRoot(const std::string& boardPath) {
  std::string resolved = FixedPaths::resolve(boardPath.c_str());
  std::string root = FixedPaths::resolve("/");
  if (resolved.empty() || root.empty()) return {};
  std::string normal = std::filesystem::path(resolved).lexically_normal().string();
  std::string rootNormal = std::filesystem::path(root).lexically_normal().string();
  if (rootNormal == "/") return resolved;
  if (normal.compare(0, rootNormal.size(), rootNormal) != 0) return {};
  if (normal.size() > rootNormal.size() && rootNormal.back() != '/' &&
      normal[rootNormal.size()] != '/') {
    return {};
  }
  return resolved;
}

// Runs ls with its arguments and the opened target as standard output; the exit status, or -1
// with errno when it could not run.
int runListing(const std::vector<std::string>& args, int targetFd) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, targetFd, STDOUT_FILENO);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, "ls", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    errno = spawned;
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return shellstatus::exitStatus(status);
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

void CoreController::initBootCopy() {
  std::string file = FixedPaths::resolve(CURR_COPY_FILE);
  if (!file.empty() && !pathExists(file)) {
    if (!BoardShell::toolsAvailable()) {
      errorStream << "CoreController::initBootCopy: Board tools unavailable, command not run"
                  << std::endl;
    } else {
      shellstatus::Outcome outcome = shellstatus::run("xsc_boot_copy > " + file);
      if (!outcome.ran || outcome.status != 0) {
        reportSystemCallError(outcome.status, "CoreController::initBootCopy");
      }
    }
  }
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
  if (scratch::writeNumber(scratch::ALLOC_FAILURE_COUNT, 0) != RESULT_OK) {
    warningStream << "CoreController::initialize: Setting up alloc failure count failed"
                  << std::endl;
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
    // The card whose mount point prefixes the files: the preferred one when it names a card.
    sdcMan->setActiveSdCard(prefSdCard == sd::SLOT_1 ? sd::SLOT_1 : sd::SLOT_0);
    currMntPrefix = sdcMan->getCurrentMountPrefix();
  }
  sdStateMachine();
  handleMountedCards();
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
  drainEventQueue();
  serviceWatchdogFifo();
  sdStateMachine();
  handleMountedCards();
  if (sdCheckCountdown.isExpired()) {
    performSdCardCheck();
    sdCheckCountdown.restartWithTimeout(SD_CHECK_PERIOD_MS);
  }
  readXadcIntoHkSet();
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
    int error = errno;
    errorStream << "Errors writing to watchdog FIFO, code " << error << ": " << strerror(error)
                << std::endl;
  }
}

void CoreController::sdStateMachine() {
  // The SD card set-up sequence comes with the SD card set-up; until then it never finishes.
}

ReturnCode CoreController::performSdCardCheck() { return RESULT_OK; }

ReturnCode CoreController::updateProtInfo(bool /*regenerate*/) { return RESULT_OK; }

ReturnCode CoreController::performRebootFileHandling(bool /*recreate*/) { return RESULT_OK; }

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
    reportSystemCallError(outcome.status, "CoreController::versionFileInit");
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
    if (!rewrite) return RESULT_OK;
    infoStream << "Rewriting version.txt file with updated versions.." << std::endl;
  } else {
    infoStream << "Writing version file " << path << ".." << std::endl;
  }
  std::ofstream out(path, std::ios::trunc);
  for (const std::string& line : lines) out << line << "\n";
  return out ? RESULT_OK : RESULT_FAILED;
}

ReturnCode CoreController::timeFileHandler() {
  if (!timeFileDivider.isDue()) return RESULT_OK;
  timeval now{};
  if (SystemClock::readRealtime(now) != RESULT_OK) return RESULT_FAILED;
  std::string path = currMntPrefix + timeFilePath;
  FILE* file = fopen(path.c_str(), "w");
  if (file == nullptr) {
    int error = errno;
    errorStream << "CoreController::timeFileHandler: Error opening time file: "
                << strerror(error) << std::endl;
    return RESULT_FAILED;
  }
  fprintf(file, "UNIX SECONDS: %lld\n", static_cast<long long>(now.tv_sec));
  fclose(file);
  return RESULT_OK;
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
  if (!plainText(directory) || !plainText(target)) return INVALID_ACTION_PARAMETERS;
  std::string dirPath = resolveInsideRoot(directory);
  std::string targetPath = resolveInsideRoot(target);
  if (dirPath.empty() || targetPath.empty()) return INVALID_ACTION_PARAMETERS;

  std::string flags = "-l";
  if (data[0] != 0) flags += "a";
  if (data[1] != 0) flags += "R";
  int status = -1;
  int targetFd = open(targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (targetFd >= 0) {
    status = runListing({"ls", flags, "--", dirPath}, targetFd);
    if (status < 0) status = errno;
    close(targetFd);
  } else {
    status = errno;
  }
  if (status == 0) return EXECUTION_COMPLETE;
  reportSystemCallError(status, "CoreController::actionListDirectoryIntoFile");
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
  Xadc xadc;
  hkSet.temperature.setDataValid(xadc.getTemperature(hkSet.temperature.value) == RESULT_OK);
  hkSet.psVoltage.setDataValid(xadc.getVccPint(hkSet.psVoltage.value) == RESULT_OK);
  hkSet.plVoltage.setDataValid(xadc.getVccInt(hkSet.plVoltage.value) == RESULT_OK);
  hkSet.commit(LockWaitMode::WAIT_TIMEOUT, 20);
}
