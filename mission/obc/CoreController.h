#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/core/events/Event.h"
#include "framework/core/globalfunctions/CycleDivider.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/controller/ExtendedControllerBase.h"
#include "mission/obc/CoreHkSet.h"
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
  // The GPS controller's fix change (subsystem 131), which the controller listens to.
  static constexpr Event GPS_FIX_CHANGE = event::makeEvent(131, 0, SEVERITY_INFO);

  static constexpr ActionId LIST_DIRECTORY_INTO_FILE = 0;
  static constexpr ReturnCode INVALID_ACTION_PARAMETERS =
      makeReturnCode(ifid::HAS_ACTIONS_IF, 0x02);
  static constexpr ReturnCode UNKNOWN_ACTION = HasActionsIF::INVALID_ACTION_ID;

  static constexpr const char* WATCHDOG_FIFO = "/tmp/watchdog-pipe";
  static constexpr const char* CURR_COPY_FILE = "/tmp/curr_copy.txt";
  static constexpr const char* UNAME_FILE = "/tmp/uname_version.txt";
  static constexpr uint32_t SD_CHECK_PERIOD_MS = 120000;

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
  ReturnCode performSdCardCheck();
  ReturnCode updateProtInfo(bool regenerate);
  ReturnCode performRebootFileHandling(bool recreate);
  void initBootCopy();
  void extendPath();
  void handleMountedCards();
  void handleMountedCard(sd::SdStatus card);
  ReturnCode versionFileInit();
  ReturnCode timeFileHandler();
  ReturnCode setClockFromTimeFile();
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
  bool mountedPending[2] = {true, true};
  std::atomic<bool> sdInitDone{false};
  std::string currMntPrefix;
  bool mountedWorkDone = false;
  CycleDivider watchdogDivider{5};
  CycleDivider timeFileDivider{10};
  core::HkSet hkSet;
  UptimeCountdown sdCheckCountdown;
  // One float each, 0 and invalid.
  PoolEntry<float> temperatureEntry{{0.0f}};
  PoolEntry<float> psVoltageEntry{{0.0f}};
  PoolEntry<float> plVoltageEntry{{0.0f}};
};
