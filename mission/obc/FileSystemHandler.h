#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <system_error>

#include "framework/core/events/Event.h"
#include "framework/core/ipc/MessageQueueIF.h"
#include "framework/core/ipc/MutexIF.h"
#include "framework/core/memory/HasFileSystemIF.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "mission/obc/GroundPath.h"

class CoreController;
class SdCardManager;

// Keeps the mount prefix of the files on the preferred SD card and offers file operations
// below it. Runs alone in its task: performOperation loops in passes of about one second and
// checks the preferred card every fifth pass once the core controller's SD set-up is done.
class FileSystemHandler : public SystemObject, public ExecutableObjectIF, public HasFileSystemIF {
 public:
  static constexpr uint8_t SUBSYSTEM_ID = 121;
  static constexpr Event SANITIZATION_FAILED = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_LOW);
  // A lost preferred card was mounted again by a check-up (parameter 1 the card).
  static constexpr Event MOUNTED_SD_CARD = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_INFO);
  // Shared with the core controller.
  static constexpr Event ALLOC_FAILURE = event::makeEvent(137, 0, SEVERITY_MEDIUM);

  static constexpr uint32_t QUEUE_DEPTH = 50;
  static constexpr uint32_t PASS_DELAY_MS = 1000;
  static constexpr uint8_t CHECKUP_DIVIDER = 5;

  // Called at the start of every pass with the pass counter; for tests.
  using PassHook = void (*)(uint8_t passCounter);

  explicit FileSystemHandler(ObjectId objectId);
  ~FileSystemHandler() override;

  ReturnCode initialize() override;
  // Never returns in the program; returns RESULT_OK once a test asked it to stop.
  ReturnCode performOperation(uint8_t opCode) override;

  QueueId getCommandQueue() const override;
  ReturnCode appendToFile(const char* repositoryPath, const char* filename, const uint8_t* data,
                          size_t size, uint16_t packetNumber,
                          FileSystemArgs* args = nullptr) override;
  ReturnCode createFile(const char* repositoryPath, const char* filename,
                        const uint8_t* data = nullptr, size_t size = 0,
                        FileSystemArgs* args = nullptr) override;
  ReturnCode deleteFile(const char* repositoryPath, const char* filename,
                        FileSystemArgs* args = nullptr) override;
  ReturnCode createDirectory(const char* repositoryPath, const char* dirname, bool createParents,
                             FileSystemArgs* args = nullptr) override;
  ReturnCode removeDirectory(const char* repositoryPath, const char* dirname,
                             bool deleteRecursively = false,
                             FileSystemArgs* args = nullptr) override;
  ReturnCode renameFile(const char* repositoryPath, const char* oldFilename,
                        const char* newFilename, FileSystemArgs* args = nullptr) override;

  // The board path every file operation starts from ("/mnt/sd0" or "/mnt/sd1").
  std::string getCurrentMountPrefix() const;

  // For tests: the pass sleep, a hook at each pass, a stop request, the check-ups run so far,
  // and the pass counter to start from.
  void setPassDelayMs(uint32_t ms) { passDelayMs = ms; }
  void setPassHook(PassHook hook) { passHook = hook; }
  void requestStop() { stopRequested = true; }
  uint32_t checkupCount() const { return checkups.load(); }
  void setPassCounter(uint8_t value) { opCounter = value; }

 private:
  void pass();
  void fileSystemCheckup();
  void setMountPrefix(const char* prefix);
  // The board path of the operation: the path-append rule over base and parts.
  std::string boardPathOf(FileSystemArgs* args, const char* repositoryPath,
                          const char* name) const;
  // The path through the computer's one path check; FS_GENERIC_FAILURE for a missing name.
  ReturnCode locate(FileSystemArgs* args, const char* repositoryPath, const char* name,
                    const char* context, FilesystemHelper::GroundPath& path) const;

  CoreController* coreCtrl = nullptr;
  MessageQueueIF* mq = nullptr;
  std::string currMntPrefix = "/mnt/sd0";
  SdCardManager* sdcMan = nullptr;
  uint8_t opCounter = 0;
  MutexIF* prefixLock = nullptr;

  std::atomic<uint32_t> passDelayMs{PASS_DELAY_MS};
  std::atomic<bool> stopRequested{false};
  std::atomic<uint32_t> checkups{0};
  PassHook passHook = nullptr;
};
