/*
 * Runs a task loop that keeps the mount prefix on the preferred SD card, and carries out file
 * operations on paths named by the ground. performOperation repeats pass, which empties the
 * message queue, runs fileSystemCheckup when the counter is due and then sleeps. The file
 * operations do not go through that loop: they run in their caller's task and share the mount
 * prefix with it, which prefixLock guards. Each operation first has locate build and check its
 * path and then works on the resulting GroundPath.
 */
#include "mission/obc/FileSystemHandler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
#include "mission/obc/GroundPath.h"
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

// A missing core controller is logged but does not fail the start; pass then skips every check-up.
// If neither slot is preferred, the prefix keeps its default.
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
    // The try lies inside the loop, so a failed allocation costs one pass and not the task.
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

// Takes all waiting messages before it sleeps. Each one also moves opCounter, so check-ups come
// sooner when messages arrive. The counter is eight bits wide and wraps from 255 to 0; both are
// multiples of 5, so a check-up is due at both.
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

// Points the prefix at the preferred card only after finding it mounted, and tries a repair
// otherwise. The repair path leaves the prefix as it was; the next check-up that finds the card
// mounted sets it.
void FileSystemHandler::fileSystemCheckup() {
  checkups++;
  SdCardStatePair statusPair{sd::OFF, sd::OFF};
  // The board is asked afresh: a card lost while the program runs shows only in a new status
  // file. While the core controller's own command runs, the last file is judged.
  sdcMan->refreshStatusFile();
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
    return;
  }
  // The ground sees the repair, as it sees its failure.
  raiseEvent(MOUNTED_SD_CARD, preferred, 0);
}

void FileSystemHandler::setMountPrefix(const char* prefix) {
  MutexGuard guard(prefixLock);
  currMntPrefix = prefix;
}

// Returns a copy made while the lock is held, since a reference would be read after the lock is
// gone and could meet a check-up's assignment.
std::string FileSystemHandler::getCurrentMountPrefix() const {
  MutexGuard guard(prefixLock);
  return currMntPrefix;
}

QueueId FileSystemHandler::getCommandQueue() const { return mq->getQueueId(); }

namespace {

constexpr FilesystemHelper::PathRoots ROOTS{true, true};

// Writes everything or fails.
bool writeAll(int fd, const uint8_t* data, size_t size) {
  // write may take fewer bytes than asked: with 10 bytes and a first result of 4, the next call
  // starts at offset 4 with 6 left. A call interrupted by a signal is repeated, and a result of 0
  // counts as failure so that the loop cannot spin.
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Takes over fd and closes it whether or not the write worked. A failed close counts as a failure
// too, since some write errors only show there.
ReturnCode writeAndClose(int fd, const uint8_t* data, size_t size) {
  if (fd < 0) return HasFileSystemIF::FS_GENERIC_FAILURE;
  bool written = writeAll(fd, data, size);
  if (close(fd) != 0) written = false;
  return written ? RESULT_OK : HasFileSystemIF::FS_GENERIC_FAILURE;
}

// Removes the entry itself: a folder only when empty, a symbolic link as the link.
int removeEntry(const FilesystemHelper::GroundPath& path) {
  struct stat info {};
  if (!path.exists(&info)) return -1;
  // unlinkat refuses a folder without AT_REMOVEDIR, so the type read by exists decides the flag.
  return unlinkat(path.parentFd(), path.name().c_str(), S_ISDIR(info.st_mode) ? AT_REMOVEDIR : 0);
}

}  // namespace

// Null args mean the same as useMountPrefix set. Prefix "/mnt/sd0", folder "tm" and name "a.bin"
// give "/mnt/sd0/tm/a.bin". An absolute part replaces everything before it, so the folder "/tm"
// would give "/tm/a.bin"; the check in locate therefore has to see the finished path.
std::string FileSystemHandler::boardPathOf(FileSystemArgs* args, const char* repositoryPath,
                                           const char* name) const {
  fs::path full;
  if (args == nullptr || args->useMountPrefix) {
    full = getCurrentMountPrefix();
  }
  if (repositoryPath != nullptr) {
    full /= repositoryPath;
  }
  full /= name;
  return full.string();
}

ReturnCode FileSystemHandler::locate(FileSystemArgs* args, const char* repositoryPath,
                                     const char* name, const char* context,
                                     FilesystemHelper::GroundPath& path) const {
  // Tested before boardPathOf, which appends name without a null check of its own.
  if (name == nullptr) {
    return FS_GENERIC_FAILURE;
  }
  // The ground names these paths: the computer's one path check decides.
  return FilesystemHelper::checkGroundPath(boardPathOf(args, repositoryPath, name), ROOTS,
                                           FilesystemHelper::PathUse::CHANGE, context, path);
}

ReturnCode FileSystemHandler::createFile(const char* /*repositoryPath*/, const char* filename,
                                         const uint8_t* data, size_t size, FileSystemArgs* args) {
  // Null data is accepted with size 0, which creates an empty file.
  if (data == nullptr && size > 0) {
    return FS_GENERIC_FAILURE;
  }
  FilesystemHelper::GroundPath path;
  ReturnCode result = locate(args, nullptr, filename, "FileSystemHandler::createFile", path);
  if (result != RESULT_OK) return result;
  if (path.exists()) return FILE_ALREADY_EXISTS;
  // O_EXCL covers the time since the test above: a file that appears in between makes the open
  // fail and is not overwritten.
  return writeAndClose(path.openRegular(O_WRONLY | O_CREAT | O_EXCL), data, size);
}

ReturnCode FileSystemHandler::appendToFile(const char* repositoryPath, const char* filename,
                                           const uint8_t* data, size_t size,
                                           uint16_t /*packetNumber*/, FileSystemArgs* args) {
  if (data == nullptr && size > 0) {
    return FS_GENERIC_FAILURE;
  }
  FilesystemHelper::GroundPath path;
  ReturnCode result =
      locate(args, repositoryPath, filename, "FileSystemHandler::appendToFile", path);
  if (result != RESULT_OK) return result;
  if (!path.exists()) return FILE_DOES_NOT_EXIST;
  // Without O_CREAT, a file deleted since the test is not created anew. O_APPEND puts each write
  // at the current end, so data lands in call order; the packet number plays no part.
  return writeAndClose(path.openRegular(O_WRONLY | O_APPEND), data, size);
}

ReturnCode FileSystemHandler::deleteFile(const char* repositoryPath, const char* filename,
                                         FileSystemArgs* args) {
  FilesystemHelper::GroundPath path;
  ReturnCode result = locate(args, repositoryPath, filename, "FileSystemHandler::deleteFile", path);
  if (result != RESULT_OK) return result;
  if (!path.exists()) return FILE_DOES_NOT_EXIST;
  int code = removeEntry(path);
  if (code != 0) {
    warningStream << "FileSystemHandler::deleteFile: Failed with code " << code << std::endl;
    return FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}

ReturnCode FileSystemHandler::createDirectory(const char* repositoryPath, const char* dirname,
                                              bool /*createParents*/, FileSystemArgs* args) {
  FilesystemHelper::GroundPath path;
  ReturnCode result =
      locate(args, repositoryPath, dirname, "FileSystemHandler::createDirectory", path);
  if (result != RESULT_OK) return result;
  // Any entry of that name counts, a plain file too.
  if (path.exists()) return DIRECTORY_ALREADY_EXISTS;
  // mkdirat makes just the last folder, inside the parent held open by the path check.
  if (path.parentFd() < 0 || mkdirat(path.parentFd(), path.name().c_str(), 0755) != 0) {
    warningStream << "Creating directory " << std::quoted(path.boardPath()) << " failed"
                  << std::endl;
    return FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}

ReturnCode FileSystemHandler::removeDirectory(const char* repositoryPath, const char* dirname,
                                              bool deleteRecursively, FileSystemArgs* args) {
  FilesystemHelper::GroundPath path;
  ReturnCode result =
      locate(args, repositoryPath, dirname, "FileSystemHandler::removeDirectory", path);
  if (result != RESULT_OK) return result;
  if (!path.exists()) return DIRECTORY_DOES_NOT_EXIST;
  std::error_code ec;
  if (deleteRecursively) {
    // remove_all follows no symbolic link below the checked folder.
    fs::remove_all(path.openPath(), ec);
  } else if (removeEntry(path) != 0) {
    // errno has to be taken before another call can change it.
    ec = std::error_code(errno, std::generic_category());
  }
  if (ec) {
    warningStream << "FileSystemHandler::removeDirectory: Deleting directory failed with code "
                  << ec.value() << ": " << ec.message() << std::endl;
    // A folder that still has entries gets its own result; other errors are told apart only in the
    // log.
    return ec.value() == ENOTEMPTY ? DIRECTORY_NOT_EMPTY : FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}

// Both names are resolved below the same folder, and the first path that fails decides the result.
// Existence is not tested: a missing old file fails in renameat, and a plain file already under
// the new name is replaced by a renamed file.
ReturnCode FileSystemHandler::renameFile(const char* repositoryPath, const char* oldFilename,
                                         const char* newFilename, FileSystemArgs* args) {
  FilesystemHelper::GroundPath from;
  FilesystemHelper::GroundPath to;
  ReturnCode result =
      locate(args, repositoryPath, oldFilename, "FileSystemHandler::renameFile", from);
  if (result == RESULT_OK) {
    result = locate(args, repositoryPath, newFilename, "FileSystemHandler::renameFile", to);
  }
  if (result != RESULT_OK) return result;
  if (renameat(from.parentFd(), from.name().c_str(), to.parentFd(), to.name().c_str()) != 0) {
    // Saved first, since writing to the stream may change errno.
    int error = errno;
    warningStream << "FileSystemHandler::renameFile: Renaming " << std::quoted(from.boardPath())
                  << " failed with code " << error << ": " << strerror(error) << std::endl;
    return FS_GENERIC_FAILURE;
  }
  return RESULT_OK;
}
