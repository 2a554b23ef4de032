#pragma once

#include <atomic>
#include <string>

#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/serviceinterface/RepeatedLine.h"
#include "hal/linux/CommandExecutor.h"
#include "mission/obc/SdCardMountedIF.h"
#include "mission/obc/scratchApi.h"

// The one object that powers, mounts, unmounts and checks the two SD cards, through the board
// tool q7hw and mount, umount, fsck and grep, run by one command executor. It learns the
// cards' states only from the status file the board tool writes on request.
//
// Locks: `mutex` guards the preferred card, the mount prefix, the replacement of the status file
// and its parse; no tool runs under it. `commandLock` guards the executor: every load, execute
// and check runs under it (a blocking tool within its time limit), so two tasks driving the
// manager never interleave on the executor. When both are taken, `mutex` comes first.
class SdCardManager : public SystemObject, public SdCardMountedIF {
 public:
  enum Operation : uint32_t {
    OP_SWITCH_ON = 0,
    OP_SWITCH_OFF = 1,
    OP_MOUNT = 2,
    OP_UNMOUNT = 3,
    OP_NONE = 4,
  };

  enum class CommandProgress : uint8_t {
    PROGRESS_NONE = 0,
    PROGRESS_RUNNING = 2,
    PROGRESS_DONE = 3,
    PROGRESS_FAILED = 4,
  };

  static constexpr uint8_t INTERFACE_ID = ifid::SD_CARD_MANAGER;
  static constexpr ReturnCode SD_ALREADY_ON = makeReturnCode(INTERFACE_ID, 0x01);
  static constexpr ReturnCode SD_ALREADY_MOUNTED = makeReturnCode(INTERFACE_ID, 0x02);
  static constexpr ReturnCode SD_ALREADY_OFF = makeReturnCode(INTERFACE_ID, 0x03);
  static constexpr ReturnCode STATUS_FILE_MISSING = makeReturnCode(INTERFACE_ID, 0x0A);
  static constexpr ReturnCode DEVICE_FILE_MISSING = makeReturnCode(INTERFACE_ID, 0x0C);
  static constexpr ReturnCode MOUNT_POINT_MISSING = makeReturnCode(INTERFACE_ID, 0x0D);

  static constexpr const char* SD_STATE_FILE = "/tmp/sd_status.txt";
  static constexpr size_t MAX_READ_SIZE = 256;
  // Time limits of the blocking commands: every tool but fsck answers within a fraction of a
  // second; fsck gets longer, still well inside the external watchdog's patience.
  static constexpr uint32_t COMMAND_LIMIT_MS = 2000;
  static constexpr uint32_t FSCK_LIMIT_MS = 5000;

  // Builds the manager on its first call (the object factory's, in the main thread).
  static SdCardManager* singleton();

  std::string getCurrentMountPrefix() const override;
  bool isSdCardMounted(sd::SdStatus sdCard) override;
  sd::SdStatus getPreferredSdCard() const override;
  void setActiveSdCard(sd::SdStatus sdCard) override;
  sd::SdStatus getActiveSdCard() const override;

  ReturnCode setPreferredSdCard(sd::SdStatus sdCard);
  void setBlocking(bool blocking);
  void setPrintCommandOutput(bool print);

  ReturnCode switchOnSdCard(sd::SdStatus sdCard, bool doMount = true,
                            SdCardStatePair* statusPair = nullptr);
  ReturnCode switchOffSdCard(sd::SdStatus sdCard, bool doUnmount = true,
                             SdCardStatePair* statusPair = nullptr);
  ReturnCode setSdCardState(sd::SdStatus sdCard, bool on);
  ReturnCode mountSdCard(sd::SdStatus sdCard);
  ReturnCode unmountSdCard(sd::SdStatus sdCard);
  ReturnCode updateStatusFile();
  // Rewrites the status file to its end whatever the manager's mode (COMMAND_PENDING while
  // another command runs).
  ReturnCode refreshStatusFile();
  ReturnCode sdCardActive(SdCardStatePair& active);
  CommandProgress checkCurrentOp(Operation& currentOp);
  // Stops a non-blocking command that has run too long; its status file, if any, is dropped.
  void abortCurrentOp();
  ReturnCode performFsck(sd::SdStatus sdCard, bool printOutput, int& linuxError);
  ReturnCode isSdCardMountedReadOnly(sd::SdStatus sdCard, bool& readOnly);
  ReturnCode remountReadWrite(sd::SdStatus sdCard);
  // Brings the card (the preferred one for NONE) to mounted, blocking, whatever mode the
  // manager is in for its other users.
  ReturnCode sanitizeCardState(SdCardStatePair* statusPair = nullptr,
                               sd::SdStatus sdCard = sd::NONE);

  // Device file and mount point of a card as this profile opens them; empty for a value that
  // names no card.
  const std::string& deviceFile(sd::SdStatus sdCard) const;
  const std::string& mountPoint(sd::SdStatus sdCard) const;

 private:
  SdCardManager();

  ReturnCode switchOn(sd::SdStatus sdCard, bool doMount, SdCardStatePair* statusPair,
                      bool blockingMode);
  ReturnCode powerCommand(sd::SdStatus sdCard, bool on, bool blockingMode);
  ReturnCode mount(sd::SdStatus sdCard, bool blockingMode);
  ReturnCode unmount(sd::SdStatus sdCard, bool blockingMode);
  // Runs one command of the manager (power, mount, unmount, status file): refused while one
  // is pending; `operation` (unless OP_NONE) becomes the current operation once it may run.
  ReturnCode runCommand(const std::string& command, bool blockingMode, const char* context,
                        Operation operation = OP_NONE, RepeatedLine* repeated = nullptr);
  // Loads and executes one blocking command; refused loads return their code. A failed
  // command's exit status goes to exitStatus.
  ReturnCode runBlocking(const std::string& command, bool printOutput, const char* context,
                         int& exitStatus, uint32_t limitMs);
  bool executorPending();
  // Runs the status command into a file of its own; blocking, that file then replaces the
  // status file, non-blocking once checkCurrentOp sees the command end.
  ReturnCode runStatusCommand(bool blockingMode);
  // Puts a complete status file in place under the mutex, unless it holds what the one in place
  // holds (or drops an incomplete one).
  ReturnCode publishStatusFile(bool complete);
  ReturnCode parseStatusFile(SdCardStatePair& active);

  sd::SdStatus preferredSdCard = sd::NONE;
  std::atomic<sd::SdStatus> activeSdCard{sd::NONE};
  CommandExecutor cmdExecutor{MAX_READ_SIZE};
  std::atomic<Operation> currentOp{OP_NONE};
  std::atomic<bool> blocking{false};
  std::atomic<bool> printCmdOutput{true};
  std::atomic<bool> statusUpdatePending{false};
  // Failures of the status command, under commandLock.
  RepeatedLine statusFailures{60000};
  MutexIF* mutex = nullptr;
  MutexIF* commandLock = nullptr;
  scratch::ReadCounter scratchReads{0};

  // Fixed at construction, in this profile's form.
  std::string devices[2];
  std::string mountPoints[2];
  std::string statusFile;
  // The file the status command writes, and the command.
  std::string freshStatusFile;
  std::string statusCommand;
  std::string mountsFile;
  std::string noPath;
};
