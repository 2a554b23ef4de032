#include "mission/obc/FileSystemHandler.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <new>

#include "framework/core/ipc/CommandMessage.h"
#include "framework/core/ipc/CommandMessageCleaner.h"
#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/ipc/MutexGuard.h"
#include "framework/core/ipc/QueueFactory.h"
#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/TaskFactory.h"
#include "hal/linux/FixedPaths.h"
#include "mission/obc/CoreController.h"
#include "mission/obc/SdCardManager.h"
#include "mission/obc/scratchApi.h"
#include "mission/startup/objectIds.h"

namespace fs = std::filesystem;

namespace {
constexpr const char* SD0_PREFIX = "/mnt/sd0";
constexpr const char* SD1_PREFIX = "/mnt/sd1";
}  // namespace

FileSystemHandler::FileSystemHandler(ObjectId objectId) : SystemObject(objectId) {
  QueueArgs queueArgs{objectId, nullptr};
  mq = QueueFactory::singleton()->newMessageQueue(
      QUEUE_DEPTH, MessageQueueMessage::MAX_MESSAGE_SIZE, &queueArgs);
  prefixLock = MutexFactory::singleton()->newMutex();
}

FileSystemHandler::~FileSystemHandler() {
  QueueFactory::singleton()->destroyMessageQueue(mq);
  MutexFactory::singleton()->destroyMutex(prefixLock);
}

ReturnCode FileSystemHandler::initialize() {
  coreCtrl = ObjectManager::singleton()->findObjectAs<CoreController>(objects::CORE_CONTROLLER);
  if (coreCtrl == nullptr) {
    errorStream << "FileSystemHandler::initialize: Could not retrieve core controller handle"
                << std::endl;
  }
  sdcMan = SdCardManager::singleton();
  sd::SdStatus preferred = sdcMan->getPreferredSdCard();
  if (preferred == sd::SLOT_0) {
    setMountPrefix(SD0_PREFIX);
  } else if (preferred == sd::SLOT_1) {
    setMountPrefix(SD1_PREFIX);
  }
  return RESULT_OK;
}

ReturnCode FileSystemHandler::performOperation(uint8_t /*opCode*/) {
  while (!stopRequested.load()) {
    try {
      pass();
    } catch (const std::bad_alloc& e) {
      errorStream << "Allocation error in FileSystemHandler::performOperation" << e.what()
                  << std::endl;
      raiseEvent(ALLOC_FAILURE, 0, 0);
      incrementAllocFailureCount();
      // Sleep anyway: restarting at once would spin this task under memory pressure.
      TaskFactory::delayMs(passDelayMs.load());
    }
  }
  return RESULT_OK;
}

void FileSystemHandler::pass() {
  CommandMessage message;
  while (true) {
    if (passHook != nullptr) {
      passHook(opCounter);
    }
    if (opCounter % CHECKUP_DIVIDER == 0 && coreCtrl != nullptr && coreCtrl->sdInitFinished()) {
      fileSystemCheckup();
    }
    ReturnCode result = mq->receiveMessage(&message);
    if (result != RESULT_OK) {
      if (result != MessageQueueIF::QUEUE_EMPTY) {
        warningStream << "FileSystemHandler::performOperation: Message reception failed!"
                      << std::endl;
      }
      break;
    }
    // No file messages are taken yet: the message is dropped, and any store element it names
    // freed with it.
    (void)message.getCommandId();
    CommandMessageCleaner::clearCommandMessage(&message);
    opCounter++;
    if (stopRequested.load()) return;
  }
  opCounter++;
  TaskFactory::delayMs(passDelayMs.load());
}

void FileSystemHandler::fileSystemCheckup() {
  checkups++;
  SdCardStatePair statusPair{sd::OFF, sd::OFF};
  // A failed read leaves both cards off, which the repair below takes care of.
  sdcMan->sdCardActive(statusPair);
  sd::SdStatus preferred = sdcMan->getPreferredSdCard();
  if (preferred == sd::SLOT_0 && statusPair.first == sd::MOUNTED) {
    setMountPrefix(SD0_PREFIX);
    return;
  }
  if (preferred == sd::SLOT_1 && statusPair.second == sd::MOUNTED) {
    setMountPrefix(SD1_PREFIX);
    return;
  }
  warningStream << "FileSystemHandler::performOperation: Inconsistent state detected" << std::endl;
  warningStream << "Preferred SD card is " << (preferred == sd::SLOT_0 ? "0" : "1")
                << " but does not appear to be mounted. Attempting fix.." << std::endl;
  if (sdcMan->sanitizeCardState(&statusPair, preferred) != RESULT_OK) {
    raiseEvent(SANITIZATION_FAILED, 0, 0);
    errorStream << "FileSystemHandler::fileSystemCheckup: Sanitization failed" << std::endl;
  }
}

void FileSystemHandler::setMountPrefix(const char* prefix) {
  MutexGuard guard(prefixLock);
  currMntPrefix = prefix;
}

std::string FileSystemHandler::getCurrentMountPrefix() const {
  MutexGuard guard(prefixLock);
  return currMntPrefix;
}

QueueId FileSystemHandler::getCommandQueue() const { return mq->getQueueId(); }

bool FileSystemHandler::buildPath(FileSystemArgs* args, const char* repositoryPath,
                                  const char* name, std::string& boardPath,
                                  std::string& openPath) const {
  if (name == nullptr) {
    return false;
  }
  fs::path full;
  if (args == nullptr || args->useMountPrefix) {
    full = getCurrentMountPrefix();
  }
  if (repositoryPath != nullptr) {
    full /= repositoryPath;
  }
  full /= name;
  boardPath = full.string();
  if (boardPath.empty() || boardPath[0] != '/') {
    openPath = boardPath;
    return true;
  }
  openPath = FixedPaths::resolve(boardPath.c_str());
  return !openPath.empty();
}

ReturnCode FileSystemHandler::pathExists(const std::string& openPath, const std::string& boardPath,
                                         bool& exists) {
  std::error_code ec;
  fs::file_status status = fs::status(openPath, ec);
  if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR) {
    warningStream << "FileSystemHandler: Examining " << std::quoted(boardPath)
                  << " failed: " << ec.message() << std::endl;
    return FS_GENERIC_FAILURE;
  }
  exists = fs::exists(status);
  return RESULT_OK;
}

ReturnCode FileSystemHandler::locate(FileSystemArgs* args, const char* repositoryPath,
                                     const char* name, std::string& boardPath,
                                     std::string& openPath, bool& exists) {
  if (!buildPath(args, repositoryPath, name, boardPath, openPath)) {
    return FS_GENERIC_FAILURE;
  }
  return pathExists(openPath, boardPath, exists);
}

ReturnCode FileSystemHandler::writeData(const std::string& openPath, std::ios::openmode mode,
                                        const uint8_t* data, size_t size) {
  std::ofstream file(openPath, std::ios::binary | std::ios::out | mode);
  if (size > 0) {
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  file.close();
  return file.fail() ? FS_GENERIC_FAILURE : RESULT_OK;
}

ReturnCode FileSystemHandler::createFile(const char* /*repositoryPath*/, const char* filename,
                                         const uint8_t* data, size_t size, FileSystemArgs* args) {
  if (data == nullptr && size > 0) {
    return FS_GENERIC_FAILURE;
  }
  std::string boardPath;
  std::string openPath;
  bool exists = false;
  ReturnCode result = locate(args, nullptr, filename, boardPath, openPath, exists);
  if (result != RESULT_OK) return result;
  if (exists) return FILE_ALREADY_EXISTS;
  return writeData(openPath, std::ios::trunc, data, size);
}

ReturnCode FileSystemHandler::appendToFile(const char* repositoryPath, const char* filename,
                                           const uint8_t* data, size_t size,
                                           uint16_t /*packetNumber*/, FileSystemArgs* args) {
  if (data == nullptr && size > 0) {
    return FS_GENERIC_FAILURE;
  }
  std::string boardPath;
  std::string openPath;
  bool exists = false;
  ReturnCode result = locate(args, repositoryPath, filename, boardPath, openPath, exists);
  if (result != RESULT_OK) return result;
  if (!exists) return FILE_DOES_NOT_EXIST;
  return writeData(openPath, std::ios::app, data, size);
}

ReturnCode FileSystemHandler::deleteFile(const char* repositoryPath, const char* filename,
                                         FileSystemArgs* args) {
  std::string boardPath;
  std::string openPath;
  bool exists = false;
  ReturnCode result = locate(args, repositoryPath, filename, boardPath, openPath, exists);
  if (result != RESULT_OK) return result;
  if (!exists) return FILE_DOES_NOT_EXIST;
  int code = std::remove(openPath.c_str());
  if (code != 0) {
    warningStream << "FileSystemHandler::deleteFile: Failed with code " << code << std::endl;
    return FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}

ReturnCode FileSystemHandler::createDirectory(const char* repositoryPath, const char* dirname,
                                              bool /*createParents*/, FileSystemArgs* args) {
  std::string boardPath;
  std::string openPath;
  bool exists = false;
  ReturnCode result = locate(args, repositoryPath, dirname, boardPath, openPath, exists);
  if (result != RESULT_OK) return result;
  if (exists) return DIRECTORY_ALREADY_EXISTS;
  std::error_code ec;
  if (!fs::create_directory(openPath, ec) || ec) {
    warningStream << "Creating directory " << std::quoted(boardPath) << " failed" << std::endl;
    return FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}

ReturnCode FileSystemHandler::removeDirectory(const char* repositoryPath, const char* dirname,
                                              bool deleteRecursively, FileSystemArgs* args) {
  std::string boardPath;
  std::string openPath;
  bool exists = false;
  ReturnCode result = locate(args, repositoryPath, dirname, boardPath, openPath, exists);
  if (result != RESULT_OK) return result;
  if (!exists) return DIRECTORY_DOES_NOT_EXIST;
  std::error_code ec;
  if (deleteRecursively) {
    fs::remove_all(openPath, ec);
  } else {
    fs::remove(openPath, ec);
  }
  if (ec) {
    warningStream << "FileSystemHandler::removeDirectory: Deleting directory failed with code "
                  << ec.value() << ": " << ec.message() << std::endl;
    return ec.value() == ENOTEMPTY ? DIRECTORY_NOT_EMPTY : FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}

ReturnCode FileSystemHandler::renameFile(const char* repositoryPath, const char* oldFilename,
                                         const char* newFilename, FileSystemArgs* args) {
  std::string oldBoard;
  std::string oldOpen;
  std::string newBoard;
  std::string newOpen;
  if (!buildPath(args, repositoryPath, oldFilename, oldBoard, oldOpen) ||
      !buildPath(args, repositoryPath, newFilename, newBoard, newOpen)) {
    return FS_GENERIC_FAILURE;
  }
  std::error_code ec;
  fs::rename(oldOpen, newOpen, ec);
  if (ec) {
    warningStream << "FileSystemHandler::renameFile: Renaming " << std::quoted(oldBoard)
                  << " failed with code " << ec.value() << ": " << ec.message() << std::endl;
    return FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}
