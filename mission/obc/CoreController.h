#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/core/events/Event.h"
#include "framework/core/globalfunctions/CycleDivider.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/controller/ExtendedControllerBase.h"
#include "mission/obc/CoreHkSet.h"
#include "mission/obc/Xadc.h"
#include "mission/obc/SdCardManager.h"

namespace objects {
constexpr ObjectId CORE_CONTROLLER = 0x43000003;
}  // namespace objects

namespace core {
// The running boot image, read once by the controller's constructor; 2 until then.
extern std::atomic<int32_t> CURRENT_CHIP;
extern std::atomic<int32_t> CURRENT_COPY;
}  // namespace core

// Looks after the on-board computer itself: feeds the external watchdog, brings the SD cards
// up, keeps the version and time files, reads the on-chip monitor and executes the computer's
// actions. The only object of its task.
class CoreController : public ExtendedControllerBase {
 public:
  static constexpr uint8_t SUBSYSTEM_ID = 137;
  static constexpr Event REBOOT_SW = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_MEDIUM);
  static constexpr Event REBOOT_MECHANISM_TRIGGERED =
      event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_MEDIUM);
  // The reboot record could not be stored (parameter 1 the system's error number); no automatic
  // image switch is commanded from a record that is not on the card.
  static constexpr Event REBOOT_FILE_NOT_STORED = event::makeEvent(SUBSYSTEM_ID, 4, SEVERITY_MEDIUM);
  // The preferred card could not be brought up at start-up (parameter 1); the other card
  // (parameter 2) is used instead.
  static constexpr Event SD_CARD_FAILED_OVER = event::makeEvent(SUBSYSTEM_ID, 5, SEVERITY_MEDIUM);
  // The GPS controller's fix change (subsystem 131), which the controller listens to.
  static constexpr Event GPS_FIX_CHANGE = event::makeEvent(131, 0, SEVERITY_INFO);

  static constexpr ActionId LIST_DIRECTORY_INTO_FILE = 0;
  static constexpr ActionId ENABLE_BOOT_COUNTING = 5;
  static constexpr ActionId RESET_BOOT_COUNTERS = 6;
  static constexpr ActionId SET_IMAGE_LOCK = 7;
  static constexpr ActionId SET_MAX_BOOT_COUNT = 8;
  static constexpr ActionId REBOOT_TO_IMAGE = 32;
  static constexpr ActionId REBOOT_SYSTEM = 34;
  static constexpr ReturnCode INVALID_ACTION_PARAMETERS =
      makeReturnCode(ifid::HAS_ACTIONS_IF, 0x02);
  static constexpr ReturnCode UNKNOWN_ACTION = HasActionsIF::INVALID_ACTION_ID;
  // The file operations' generic failure: the reboot file could not be stored.
  static constexpr ReturnCode FS_GENERIC_FAILURE = makeReturnCode(ifid::HAS_FILE_SYSTEM_IF, 0x00);

  static constexpr const char* WATCHDOG_FIFO = "/tmp/watchdog-pipe";
  static constexpr const char* CURR_COPY_FILE = "/tmp/curr_copy.txt";
  static constexpr const char* UNAME_FILE = "/tmp/uname_version.txt";
  static constexpr const char* CHIP_PROT_FILE = "/tmp/chip_prot_status.txt";
  static constexpr uint32_t SD_CHECK_PERIOD_MS = 120000;
  // Tries of one set-up command before the set-up gives the card up, and the steps a command may
  // run (10 s) before it counts as failed.
  static constexpr uint8_t SD_COMMAND_TRIES = 3;
  static constexpr uint16_t SD_COMMAND_MAX_STEPS = 25;
  // A listing longer than this is stopped and reported as failed.
  static constexpr uint32_t LISTING_LIMIT_MS = 1500;

  // States of the SD card set-up sequence.
  enum SdSetupState : uint32_t {
    SD_START = 1,
    SD_UPDATE_STATUS_FILE = 2,
    SD_PREFERRED_ON = 3,
    SD_PREFERRED_MOUNT = 4,
    SD_CHECK_OTHER = 5,
    SD_OTHER_OFF = 6,
    SD_OTHER_UNMOUNT = 7,
    SD_PAUSE = 8,
    SD_FINISH = 9,
    SD_IDLE = 10,
  };

  // The contents of the reboot file.
  struct RebootFile {
    bool enabled = true;
    uint32_t maxCount = 10;
    uint32_t img00Cnt = 0;
    uint32_t img01Cnt = 0;
    uint32_t img10Cnt = 0;
    uint32_t img11Cnt = 0;
    bool img00Lock = false;
    bool img01Lock = false;
    bool img10Lock = false;
    bool img11Lock = false;
    bool bootFlag = false;
    int32_t lastChip = 0;
    int32_t lastCopy = 0;
    int32_t nextChip = 2;
    int32_t nextCopy = 2;
  };

  explicit CoreController(ObjectId objectId);
  ~CoreController() override;

  ReturnCode initialize() override;
  ReturnCode initializeInTaskContext() override;
  ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* transitionTimeMs) override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& manager) override;
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

  // True once the SD card set-up sequence has run to its end; read from other tasks.
  bool sdInitFinished() const { return sdInitDone.load(); }

  // The descriptor of the watchdog FIFO: 0 absent, -2 no reader yet, above 0 open.
  int watchdogDescriptor() const { return watchdogFd; }

  // Parses a reboot file into the record; false at the first missing key or unreadable value
  // (what was read so far stays in the record).
  static bool readRebootFile(const std::string& path, RebootFile& file);
  // The record from the file, or from its kept copy when the file is missing or does not parse;
  // false when neither can be read (the record then holds what the file gave before its fault).
  static bool readRebootRecord(const std::string& path, RebootFile& file);
  // Writes the record below the current mount prefix; false when nothing was stored.
  bool writeRebootFile(const RebootFile& file);
  const RebootFile& rebootRecord() const { return rebootFile; }
  // Write protection of images 00, 01, 10, 11 as last read.
  bool imageProtected(int chip, int copy) const { return protArray[chip * 2 + copy]; }
  uint32_t sdSetupState() const { return sdInitState; }
  // One command towards the card's target state, from its state as the set-up last knew it.
  ReturnCode sdCardSetup(sd::SdStatus card, sd::SdCardState target, const std::string& text,
                         bool printOutput);

  void readXadcIntoHkSet();

 protected:
  ReturnCode handleOwnCommand(CommandMessage* message) override;
  void runControlCycle() override;

 private:
  ReturnCode initWatchdogFifo();
  void serviceWatchdogFifo();
  // One step of the SD card set-up sequence; the sequence itself comes with the SD card
  // set-up.
  void sdStateMachine();
  bool sdInitStateMachine(SdSetupState next, const char* text);
  // A command of the set-up failed, was refused or ran too long: tried again, then the other
  // card, then the set-up goes on without; never stuck.
  void sdCommandFailed(const char* text);
  // Reads the card states afresh (the status file rewritten first).
  void refreshCardStates();
  void updateSdInfoOther();
  ReturnCode performSdCardCheck();
  // fsck and a read-write remount for a card mounted read-only; false when it was not.
  bool repairIfReadOnly(sd::SdStatus card);
  ReturnCode generateChipStateFile();
  ReturnCode updateProtInfo(bool regenerate);
  ReturnCode parseProtectionLine(const std::string& line);
  // One image of the protection pass before a reboot; false asks the pass to stop.
  bool writeProtectImage(int chip, int copy, bool& commandRan, bool& succeeded);
  ReturnCode performRebootFileHandling(bool recreate);
  // Read, change, write; false when nothing was stored. Chip and copy 4 and 4 mean all.
  bool resetBootCounter(int32_t chip, int32_t copy);
  bool setImageLock(bool lock, int32_t chip, int32_t copy);
  bool writeRebootFileBelow(const std::string& prefix, const RebootFile& file);
  void prepareReboot();
  // After a reboot call that returned: the preferred card on and mounted again, status rewritten.
  void recoverFromFailedReboot();
  ReturnCode actionPerformReboot(const uint8_t* data, size_t size);
  ReturnCode actionRebootSystem(ActionId actionId, QueueId commandedBy);
  void setCardState(sd::SdStatus card, sd::SdCardState state);
  // Reads the running image (the boot library, no program).
  void initBootCopy();
  void writeBootCopyFile();
  void firstCycleWork();
  void extendPath();
  void handleMountedCards();
  void handleMountedCard(sd::SdStatus card);
  ReturnCode versionFileInit();
  ReturnCode timeFileHandler();
  ReturnCode setClockFromTimeFile();
  void printTimeFileError(int error, uint32_t more);
  void printWatchdogError(uint32_t more);
  void printSlowSetUp(uint32_t more);
  // Prints the counts of bursts that have ended.
  void settleRepeatedLines();
  void reportOverrun(uint64_t cycleNs, uint64_t storageNs);
  void drainEventQueue();
  ReturnCode actionListDirectoryIntoFile(ActionId actionId, QueueId commandedBy,
                                         const uint8_t* data, size_t size);

  const std::string versionFilePath;
  const std::string rebootFilePath;
  const std::string timeFilePath;
  int watchdogFd = 0;
  uint8_t lastGpsFix = 4;
  SdCardManager* sdcMan = nullptr;
  MessageQueueIF* eventQueue = nullptr;
  sd::SdStatus prefSdCard = sd::NONE;
  sd::SdStatus otherSdCard = sd::NONE;
  sd::SdCardState prefState = sd::OFF;
  sd::SdCardState otherState = sd::OFF;
  std::string prefText = "0";
  std::string otherText = "1";
  bool mountedPending[2] = {true, true};
  uint32_t sdInitState = SD_START;
  bool commandExecuted = true;
  std::atomic<bool> sdInitDone{false};
  SdCardStatePair sdCardStates{sd::OFF, sd::OFF};
  uint16_t sdCycleCount = 0;
  uint8_t sdTries = 0;
  bool firstCycleDone = false;
  bool sdFailedOver = false;
  // The answer of the command the current state started.
  ReturnCode sdSetupResult = RESULT_OK;
  RebootFile rebootFile;
  std::string currMntPrefix;
  bool mountedWorkDone = false;
  // Images 00, 01, 10, 11; true is write-protected. Unknown until the first update counts as
  // unprotected, so the pass before a reboot still protects the running image.
  bool protArray[4] = {false, false, false, false};
  CycleDivider watchdogDivider{5};
  CycleDivider timeFileDivider{10};
  // Failures that repeat every few cycles while they last: once, then a count. Quiet longer than
  // any of their periods, so a lasting failure stays one line until it ends.
  static constexpr uint32_t REPEAT_QUIET_MS = 60000;
  RepeatedLine timeFileErrors{REPEAT_QUIET_MS};
  int lastTimeFileError = 0;
  RepeatedLine watchdogErrors{REPEAT_QUIET_MS};
  int lastWatchdogError = 0;
  RepeatedLine slowSetUp{REPEAT_QUIET_MS};
  const char* slowSetUpText = "";
  // The on-chip monitor, its seven files kept open.
  Xadc xadc;
  core::HkSet hkSet;
  UptimeCountdown sdCheckCountdown;
  // One float each, 0 and invalid.
  PoolEntry<float> temperatureEntry{{0.0f}};
  PoolEntry<float> psVoltageEntry{{0.0f}};
  PoolEntry<float> plVoltageEntry{{0.0f}};
};
