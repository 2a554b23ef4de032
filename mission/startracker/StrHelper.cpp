/*
 * Runs the long transfers with the star tracker in a task of its own: image upload and download,
 * flash read and firmware update. A start method checks its path in the caller's task, stores the
 * parameters in members and releases the semaphore; performOperation then runs the stored job and
 * reports its end by event. Jobs pack each request into requestBuffer, and sendAndRead sends it
 * and waits until datalink holds a whole reply, which checkActionReply tests. The interface, the
 * cookie and initialize must come before the first start, and one job must end before the next is
 * started.
 */
#include "mission/startracker/StrHelper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include "framework/core/serialize/SerialCodec.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/obc/GroundPath.h"
#include "mission/obc/SdCardManager.h"
#include "mission/obc/Timestamp.h"

namespace {

using arcsec::DATA_BLOCK_SIZE;

constexpr uint8_t ACTION_REPLY = 131;
constexpr size_t REPLY_HEADER = 3;  // kind, action id, status
// Download reply: position, then the image block.
constexpr size_t DOWNLOAD_REPLY_LENGTH = REPLY_HEADER + 4 + DATA_BLOCK_SIZE;
// Flash read reply: region, address, length, then the data.
constexpr size_t READ_REPLY_HEADER = REPLY_HEADER + 1 + 4 + 2;
// The most that one read asks for, which leaves room for a whole frame in its encoded form.
constexpr size_t MAX_REPLY_READ = arcsec::MAX_ENCODED_SIZE;
// The first byte past region 255, counted from the start of region 0. A read from region 255 may
// therefore be one REGION_SIZE long and not a byte more.
constexpr uint32_t LAST_REGION_END = 256 * StrHelper::REGION_SIZE;

// The device's unlock code of each firmware region (index: region). Never printed.
constexpr std::array<uint32_t, StrHelper::LAST_FIRMWARE_REGION + 1> UNLOCK_CODES = {
    0,          0x5E1F0A37, 0x9C24B6D1, 0x3A7E58C2, 0xD41B90E6,
    0x67C2F31B, 0xB08D4E75, 0x2F95A6C8, 0xE3516D0A};

const FilesystemHelper::PathRoots CARDS{true, false};

// Reads exactly the count or up to the end of the file.
ssize_t readFully(int fd, uint8_t* out, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t got = read(fd, out + done, count - done);
    // A signal can break off the call before it moved a byte; that is no error, so the same part
    // is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // At the end of the file the caller gets the smaller count, so one that needs a full block has
    // to compare the result with the size it asked for.
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool writeFully(int fd, const uint8_t* data, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t put = write(fd, data + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too, because repeating a write that takes nothing could
    // loop for ever. Bytes written by earlier passes stay in the file.
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Closes the descriptor at the end of the scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

StrHelper::StrHelper(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode StrHelper::initialize() {
  // checkMounted needs the manager; without it, paths on either card are refused as not mounted.
  sdcMan = SdCardManager::singleton();
  if (sdcMan == nullptr) {
    warningStream << "StrHelper::initialize: Invalid SD Card Manager" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode StrHelper::setComIF(DeviceCommunicationIF* communicationInterface) {
  // The jobs flush the receive buffer and wait for input through the UART class, so another kind
  // of interface is refused, as is a null pointer, and the stored one stays as it was.
  auto* uart = dynamic_cast<UartComIF*>(communicationInterface);
  if (uart == nullptr) {
    warningStream << "StrHelper::initialize: Invalid uart com if" << std::endl;
    return RESULT_FAILED;
  }
  uartComIF = uart;
  return RESULT_OK;
}

void StrHelper::setComCookie(CookieIF* cookie) { comCookie = cookie; }

// The names and the time-stamping switch are read when a job opens its output file, so a change
// after that counts for the next job.
void StrHelper::setDownloadImageName(const std::string& name) { downloadImage = name; }
void StrHelper::setFlashReadFilename(const std::string& name) { flashReadFile = name; }
void StrHelper::enableTimestamping() { timestamping = true; }
void StrHelper::disableTimestamping() { timestamping = false; }
// Only sets a flag. The job sees it before its next block or region, or in the next slice of a
// wait for a reply, and then returns JOB_STOPPED. With no job running it has no effect, since
// startJob clears it.
void StrHelper::stopProcess() { terminate = true; }

void StrHelper::exitForTests() {
  // Both flags are set before the release, so the task finds them when it wakes; terminate also
  // ends a job that is still running.
  exitRequested = true;
  terminate = true;
  semaphore.release();
}

ReturnCode StrHelper::performOperation(uint8_t /*operationCode*/) {
  while (!exitRequested) {
    semaphore.acquire(LockWaitMode::WAIT_FOREVER);
    Job current = static_cast<Job>(job.load());
    // A release from exitForTests may come without a job. The loop condition is then tested again
    // and ends the task.
    if (current == NONE || exitRequested) continue;
    ReturnCode result = runJob(current);
    // A stopped job raises the same failure event as a failed one; the first parameter tells them
    // apart, 1 for stopped and 0 for failed.
    const uint32_t stopped = result == JOB_STOPPED ? 1 : 0;
    struct Outcome {
      Event success;
      Event failure;
    };
    // Indexed by the Job value, so the rows must keep the order of that enum. The first row stands
    // for NONE, which never gets this far.
    static constexpr Outcome OUTCOMES[] = {
        {0, 0},
        {IMAGE_UPLOAD_SUCCESSFUL, IMAGE_UPLOAD_FAILED},
        {IMAGE_DOWNLOAD_SUCCESSFUL, IMAGE_DOWNLOAD_FAILED},
        {FLASH_READ_SUCCESSFUL, FLASH_READ_FAILED},
        {FIRMWARE_UPDATE_SUCCESSFUL, FIRMWARE_UPDATE_FAILED}};
    // Cleared before the event goes out. Whoever receives the event may start the next job at
    // once, and clearing afterwards could wipe out that new job.
    job = NONE;
    if (result == RESULT_OK) {
      raiseEvent(OUTCOMES[current].success);
    } else {
      raiseEvent(OUTCOMES[current].failure, stopped);
    }
  }
  return RESULT_OK;
}

// ---- Starting a job --------------------------------------------------------------------------

ReturnCode StrHelper::checkMounted(const std::string& path) {
  const char* cards[] = {"/mnt/sd0", "/mnt/sd1"};
  for (int card = 0; card < 2; card++) {
    // Compares the first eight characters, the length of both mount points. A path that matches
    // neither card passes here and is left to the path check that follows in the start methods.
    if (path.compare(0, 8, cards[card]) != 0) continue;
    if (sdcMan == nullptr || !sdcMan->isSdCardMounted(card == 0 ? sd::SLOT_0 : sd::SLOT_1)) {
      warningStream << "StrHelper::checkPath: SD card " << card << " not mounted" << std::endl;
      return SD_NOT_MOUNTED;
    }
  }
  return RESULT_OK;
}

ReturnCode StrHelper::checkRegularFile(const std::string& path, const char* context,
                                       size_t& size) {
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      path, CARDS, FilesystemHelper::PathUse::READ, context, checked);
  if (result != RESULT_OK) return result;
  struct stat info {};
  if (!checked.exists(&info)) return FILE_NOT_FOUND;
  if (!S_ISREG(info.st_mode)) return FilesystemHelper::refusePath(context, path, "not a file");
  // Set only on success; on a refusal the caller's value stays as it was.
  size = static_cast<size_t>(info.st_size);
  return RESULT_OK;
}

// The folder is only looked at (a card's root may hold the output); the output file itself is
// checked for a change when the job opens it.
ReturnCode StrHelper::checkDirectory(const std::string& path, const char* context,
                                     ReturnCode missing) {
  FilesystemHelper::GroundPath checked;
  ReturnCode result = FilesystemHelper::checkGroundPath(
      path, CARDS, FilesystemHelper::PathUse::READ, context, checked);
  if (result != RESULT_OK) return result;
  struct stat info {};
  // The caller chooses the code for a missing folder: a download reports DIRECTORY_NOT_FOUND, a
  // flash read FILE_NOT_FOUND.
  if (!checked.exists(&info)) return missing;
  if (!S_ISDIR(info.st_mode)) return FilesystemHelper::refusePath(context, path, "not a folder");
  return RESULT_OK;
}

// The release comes last, so the task wakes with the job and its parameters in place, and
// terminate is cleared before it, or an old stop would end the new job at once. Nothing here looks
// for a running job; the caller must have waited for its end event.
void StrHelper::startJob(Job newJob) {
  job = newJob;
  terminate = false;
  semaphore.release();
}

ReturnCode StrHelper::startImageUpload(const std::string& path) {
  ReturnCode result = checkMounted(path);
  size_t size = 0;
  if (result == RESULT_OK) result = checkRegularFile(path, "StrHelper::startImageUpload", size);
  if (result != RESULT_OK) return result;
  // Only the path is kept. The job opens the file later and checks the path again, since the file
  // may have changed or gone by then.
  uploadImage = path;
  startJob(UPLOAD);
  return RESULT_OK;
}

ReturnCode StrHelper::startImageDownload(const std::string& directory) {
  ReturnCode result = checkMounted(directory);
  if (result == RESULT_OK) {
    result = checkDirectory(directory, "StrHelper::startImageDownload", DIRECTORY_NOT_FOUND);
  }
  if (result != RESULT_OK) return result;
  downloadPath = directory;
  startJob(DOWNLOAD);
  return RESULT_OK;
}

ReturnCode StrHelper::startFlashRead(const std::string& directory, uint8_t region,
                                     uint32_t length) {
  ReturnCode result = checkMounted(directory);
  if (result == RESULT_OK) {
    result = checkDirectory(directory, "StrHelper::startFlashRead", FILE_NOT_FOUND);
  }
  if (result != RESULT_OK) return result;
  // The region is a byte on the wire: past region 255 it would wrap and read region 0 again.
  if (static_cast<uint64_t>(region) * REGION_SIZE + length > LAST_REGION_END) {
    warningStream << "StrHelper::startFlashRead: Length runs past the last region" << std::endl;
    return INVALID_READ_LENGTH;
  }
  flashReadPath = directory;
  flashReadRegion = region;
  flashReadLength = length;
  startJob(FLASH_READ);
  return RESULT_OK;
}

ReturnCode StrHelper::startFirmwareUpdate(const std::string& path) {
  ReturnCode result = checkMounted(path);
  size_t size = 0;
  if (result == RESULT_OK) result = checkRegularFile(path, "StrHelper::startFirmwareUpdate", size);
  if (result != RESULT_OK) return result;
  // Refused here so that the caller learns of it at once; the job repeats the test just before it
  // erases.
  if (size == 0 || size > MAX_FIRMWARE_SIZE) {
    warningStream << "StrHelper::startFirmwareUpdate: Invalid file" << std::endl;
    return INVALID_FIRMWARE_FILE;
  }
  firmwarePath = path;
  startRegion = FIRST_FIRMWARE_REGION;
  endRegion = LAST_FIRMWARE_REGION;
  startJob(FIRMWARE);
  return RESULT_OK;
}

// ---- Running a job ---------------------------------------------------------------------------

int StrHelper::openChecked(const std::string& boardPath, int flags, const char* context) {
  FilesystemHelper::GroundPath checked;
  // Any flag that allows writing asks for the stricter use CHANGE, so output files are checked as
  // changes and input files as reads.
  const auto use = (flags & (O_WRONLY | O_RDWR)) != 0 ? FilesystemHelper::PathUse::CHANGE
                                                      : FilesystemHelper::PathUse::READ;
  if (FilesystemHelper::checkGroundPath(boardPath, CARDS, use, context, checked) != RESULT_OK) {
    return -1;
  }
  int fd = checked.openRegular(flags);
  // EINVAL is taken to mean that the path is not a regular file and is reported as a refused path.
  // Other errors only give the negative descriptor.
  if (fd < 0 && errno == EINVAL) FilesystemHelper::refusePath(context, boardPath, "not a file");
  return fd;
}

// Drops the unread bytes and the partly decoded frame together. If either stayed, old bytes would
// be joined to the next reply and spoil it.
void StrHelper::resetLine() {
  if (uartComIF != nullptr) uartComIF->flushUartRxBuffer(comCookie);
  datalink.resetDecoder();
}

ReturnCode StrHelper::runJob(Job current) {
  // Bytes from traffic before the job must not be taken for the answer to its first request.
  resetLine();
  switch (current) {
    case UPLOAD:
      return performImageUpload();
    case DOWNLOAD:
      return performImageDownload();
    case FLASH_READ:
      return performFlashRead();
    case FIRMWARE: {
      ReturnCode result = unlockAndEraseRegions();
      // Writing begins only when every region has been unlocked and erased.
      return result == RESULT_OK ? performFlashWrite() : result;
    }
    default:
      return RESULT_FAILED;
  }
}

// Makes one attempt and up to MAX_RETRIES more, with the line reset before each repeat. A stop is
// passed on at once, and after the last attempt its own error is returned. The attempt has to be
// repeatable with the same position or address, which is why the jobs move on only after it
// succeeded.
template <typename Attempt>
ReturnCode StrHelper::withRetries(Attempt&& attempt) {
  ReturnCode result = RESULT_FAILED;
  for (uint32_t tries = 0; tries <= MAX_RETRIES; tries++) {
    if (tries > 0) resetLine();
    result = attempt();
    if (result == RESULT_OK || result == JOB_STOPPED) return result;
  }
  return result;
}

ReturnCode StrHelper::performImageUpload() {
  int fd = openChecked(uploadImage, O_RDONLY, "StrHelper::performImageUpload");
  if (fd < 0) {
    raiseEvent(STR_HELPER_FILE_NOT_EXISTS, UPLOAD);
    return FILE_NOT_FOUND;
  }
  FdCloser closer{fd};
  struct stat info {};
  fstat(fd, &info);
  const size_t size = static_cast<size_t>(info.st_size);
  uint32_t position = 0;
  std::array<uint8_t, DATA_BLOCK_SIZE> block{};
  uint32_t length = 0;
  // Strictly greater, so the last block is left for the code after the loop even when it is full.
  // With a block size of B, a file of 2B bytes sends position 0 here and position 1 below; one of
  // 2B + 1 bytes sends 0 and 1 here and 2 below.
  while (size > (static_cast<size_t>(position) + 1) * DATA_BLOCK_SIZE) {
    if (terminate) return JOB_STOPPED;
    if (readFully(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      return RESULT_FAILED;
    }
    arcsec::packUploadImageRequest(position, block, requestBuffer, &length);
    ReturnCode result = sendAndRead(length, position);
    if (result == RESULT_OK) result = checkActionReply();
    if (result != RESULT_OK) return result;
    position++;
  }
  // Fills the rest of a short last block with zeros instead of bytes of the block before. An empty
  // file sends one block of zeros at position 0.
  block.fill(0);
  if (readFully(fd, block.data(), block.size()) < 0) return RESULT_FAILED;
  arcsec::packUploadImageRequest(position, block, requestBuffer, &length);
  ReturnCode result = sendAndRead(length, position);
  return result == RESULT_OK ? checkActionReply() : result;
}

ReturnCode StrHelper::performImageDownload() {
  const std::string path = buildTimestampedFilePath(downloadPath, downloadImage, timestamping);
  // An existing file of the same name is emptied first, unlike in performFlashRead.
  int fd = openChecked(path, O_WRONLY | O_CREAT | O_TRUNC, "StrHelper::performImageDownload");
  if (fd < 0) return FILE_NOT_CREATED;
  FdCloser closer{fd};
  for (uint32_t position = 0; position <= LAST_IMAGE_POSITION; position++) {
    if (terminate) return JOB_STOPPED;
    ReturnCode result = withRetries([&]() -> ReturnCode {
      uint32_t length = 0;
      arcsec::packDownloadImageRequest(position, requestBuffer, &length);
      ReturnCode exchange = sendAndRead(length, position);
      if (exchange == RESULT_OK) exchange = checkActionReply();
      if (exchange != RESULT_OK) return exchange;
      // The length is tested before the position and the image block are read, so no bytes beyond
      // the reply are used.
      if (datalink.getDecodedLength() < DOWNLOAD_REPLY_LENGTH) {
        warningStream << "StrHelper::performImageDownload: Reply too short" << std::endl;
        return RESULT_FAILED;
      }
      // getReply() points one byte past the start of the frame, so stepping back by one makes
      // REPLY_HEADER count from the kind byte.
      const uint8_t* data = datalink.getReply() - 1 + REPLY_HEADER;
      uint32_t echoed = SerialCodec::fromBytes<uint32_t>(data, ByteOrder::LITTLE);
      // A reply for another position would put its block at the wrong place in the file, so it is
      // not written and the request is repeated.
      if (echoed != position) {
        raiseEvent(POSITION_MISMATCH, echoed);
        return RESULT_FAILED;
      }
      return writeFully(fd, data + 4, DATA_BLOCK_SIZE) ? RESULT_OK : FILE_NOT_CREATED;
    });
    if (result != RESULT_OK) return result;
  }
  return RESULT_OK;
}

ReturnCode StrHelper::performFlashRead() {
  const std::string path = buildTimestampedFilePath(flashReadPath, flashReadFile, timestamping);
  // O_APPEND without O_TRUNC keeps an existing file and adds the new data at its end.
  int fd = openChecked(path, O_WRONLY | O_CREAT | O_APPEND, "StrHelper::performFlashRead");
  if (fd < 0) return FILE_NOT_CREATED;
  FdCloser closer{fd};
  uint8_t region = flashReadRegion;
  uint32_t address = 0;
  uint32_t bytesRead = 0;
  while (bytesRead < flashReadLength) {
    if (terminate) return JOB_STOPPED;
    // The last block is cut to what is still wanted, so the file grows by exactly flashReadLength
    // bytes.
    const auto block = static_cast<uint16_t>(
        std::min<uint32_t>(flashReadLength - bytesRead, DATA_BLOCK_SIZE));
    ReturnCode result = withRetries([&]() -> ReturnCode {
      uint32_t length = 0;
      arcsec::packReadRequest(region, address, block, requestBuffer, &length);
      ReturnCode exchange = sendAndRead(length, address);
      if (exchange == RESULT_OK) exchange = checkActionReply();
      if (exchange != RESULT_OK) return exchange;
      const uint8_t* data = datalink.getReply() - 1 + REPLY_HEADER;
      // The length comes first, so the fields after it are read only from a reply long enough to
      // hold them. Behind the header lie the region at 0, the address at 1, the length at 5 and
      // the data from 7 on; a reply for 100 bytes thus needs 10 + 100.
      if (datalink.getDecodedLength() < READ_REPLY_HEADER + block ||
          data[0] != region || SerialCodec::fromBytes<uint32_t>(data + 1, ByteOrder::LITTLE) != address ||
          SerialCodec::fromBytes<uint16_t>(data + 5, ByteOrder::LITTLE) != block) {
        warningStream << "StrHelper::performFlashRead: Reply does not match the request"
                      << std::endl;
        return RESULT_FAILED;
      }
      return writeFully(fd, data + 7, block) ? RESULT_OK : FILE_NOT_CREATED;
    });
    if (result != RESULT_OK) return result;
    bytesRead += block;
    address += block;
    // Addresses count from the start of a region, so the next region begins at 0 again.
    if (address >= REGION_SIZE) {
      address = 0;
      region++;
    }
  }
  return RESULT_OK;
}

ReturnCode StrHelper::unlockAndEraseRegions() {
  // The file is checked before anything is unlocked or erased.
  size_t size = 0;
  ReturnCode result = checkRegularFile(firmwarePath, "StrHelper::unlockAndEraseRegions", size);
  if (result != RESULT_OK || size == 0 || size > MAX_FIRMWARE_SIZE) {
    warningStream << "StrHelper::unlockAndEraseRegions: Invalid file" << std::endl;
    if (result == FILE_NOT_FOUND) raiseEvent(STR_HELPER_FILE_NOT_EXISTS, FIRMWARE);
    // The path check can succeed while the size is wrong; the result is then still RESULT_OK and
    // has to be replaced by an error.
    return result != RESULT_OK ? result : INVALID_FIRMWARE_FILE;
  }
  for (uint8_t region = startRegion; region <= endRegion; region++) {
    // A stop between regions leaves those already handled erased, and the write does not follow.
    if (terminate) return JOB_STOPPED;
    uint32_t length = 0;
    // The code table ends at LAST_FIRMWARE_REGION, so endRegion must not go beyond it.
    arcsec::packUnlockRequest(region, UNLOCK_CODES[region], requestBuffer, &length);
    result = sendAndRead(length, region);
    if (result == RESULT_OK) result = checkActionReply();
    if (result != RESULT_OK) {
      warningStream << "StrHelper::unlockAndEraseRegions: Failed to unlock region with id "
                    << static_cast<unsigned>(region) << std::endl;
      return result;
    }
    arcsec::packEraseRequest(region, requestBuffer, &length);
    // The device gets ERASE_DELAY_MS before the wait for its reply begins. There is no retry here:
    // the first failure ends the update.
    result = sendAndRead(length, region, ERASE_DELAY_MS);
    if (result == RESULT_OK) result = checkActionReply();
    if (result != RESULT_OK) {
      warningStream << "StrHelper::unlockAndEraseRegions: Failed to erase region with id "
                    << static_cast<unsigned>(region) << std::endl;
      return result;
    }
  }
  return RESULT_OK;
}

ReturnCode StrHelper::performFlashWrite() {
  int fd = openChecked(firmwarePath, O_RDONLY, "StrHelper::performFlashWrite");
  if (fd < 0) {
    raiseEvent(STR_HELPER_FILE_NOT_EXISTS, FIRMWARE);
    return FILE_NOT_FOUND;
  }
  FdCloser closer{fd};
  struct stat info {};
  fstat(fd, &info);
  const size_t size = static_cast<size_t>(info.st_size);
  // Allows one region fewer than were erased: with regions 1 to 8 the limit is seven. After a file
  // that fills its regions exactly, the closing request below moves on to the next region, which
  // is still within the range.
  if (size > static_cast<size_t>(endRegion - startRegion) * REGION_SIZE) {
    warningStream << "StrHelper::performFlashWrite: Invalid file" << std::endl;
    return INVALID_FIRMWARE_FILE;
  }
  uint8_t region = startRegion;
  uint32_t address = 0;
  std::array<uint8_t, DATA_BLOCK_SIZE> block{};
  auto writeBlock = [&](uint16_t count) {
    // Asks for room for a full block even if count is smaller, because a whole block is always
    // packed. Region and address are shared with the loop below, which advances the address itself
    // after each success.
    if (address + DATA_BLOCK_SIZE > REGION_SIZE) {
      region++;
      address = 0;
    }
    uint32_t length = 0;
    arcsec::packWriteRequest(region, address, count, block, requestBuffer, &length);
    ReturnCode result = sendAndRead(length, address);
    return result == RESULT_OK ? checkActionReply() : result;
  };
  // Sends the full blocks, including a last one that fits exactly. With a block size of B, a file
  // of 2B + 5 bytes makes two passes and leaves a rest of 5.
  for (size_t done = 0; done + DATA_BLOCK_SIZE <= size; done += DATA_BLOCK_SIZE) {
    if (terminate) return JOB_STOPPED;
    if (readFully(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
      return RESULT_FAILED;
    }
    ReturnCode result = writeBlock(DATA_BLOCK_SIZE);
    if (result != RESULT_OK) return result;
    address += DATA_BLOCK_SIZE;
  }
  block.fill(0);
  const auto rest = static_cast<uint16_t>(size % DATA_BLOCK_SIZE);
  if (readFully(fd, block.data(), rest) != rest) return RESULT_FAILED;
  // The count tells the device how many bytes of the zero-filled block belong to the file; it is 0
  // when the size is a whole number of blocks.
  return writeBlock(rest);
}

// ---- One exchange ----------------------------------------------------------------------------

ReturnCode StrHelper::sendAndRead(size_t length, uint32_t parameter, uint32_t delayMs) {
  // Expects the packed request in requestBuffer. The parameter is not sent; it only goes into the
  // events, to show which position, address or region failed. Most errors return plain
  // RESULT_FAILED, and the event carries the cause.
  if (uartComIF == nullptr) return RESULT_FAILED;
  datalink.encodeFrame(requestBuffer, static_cast<uint32_t>(length));
  ReturnCode result =
      uartComIF->sendMessage(comCookie, datalink.getEncodedFrame(), datalink.getEncodedLength());
  if (result != RESULT_OK) {
    warningStream << "StrHelper::sendAndRead: Failed to send packet" << std::endl;
    raiseEvent(STR_HELPER_SENDING_PACKET_FAILED, result, parameter);
    return RESULT_FAILED;
  }
  // This sleep comes before the deadline is set, so it does not use up the time for the reply. A
  // stop is noticed only after it.
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NO_REPLY_MS);
  while (true) {
    if (terminate) return JOB_STOPPED;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remaining time is cut to whole milliseconds, so less than one left already counts as no
    // reply.
    if (left.count() <= 0) {
      raiseEvent(STR_HELPER_NO_REPLY, parameter);
      return RESULT_FAILED;
    }
    // Waits on the line; the stop flag is looked at between slices of the wait.
    uint32_t slice = static_cast<uint32_t>(std::min<int64_t>(left.count(), STOP_CHECK_MS));
    // Without input the loop goes round again, where the stop flag and the deadline are looked at.
    if (uartComIF->waitForInput(comCookie, slice) != RESULT_OK) continue;
    result = uartComIF->requestReceiveMessage(comCookie, MAX_REPLY_READ);
    if (result != RESULT_OK) {
      warningStream << "StrHelper::sendAndRead: Failed to request reply" << std::endl;
      raiseEvent(STR_HELPER_REQUESTING_MSG_FAILED, result, parameter);
      return RESULT_FAILED;
    }
    uint8_t* received = nullptr;
    size_t receivedLength = 0;
    result = uartComIF->readReceivedMessage(comCookie, &received, &receivedLength);
    if (result != RESULT_OK) {
      warningStream << "StrHelper::sendAndRead: Failed to read received message" << std::endl;
      raiseEvent(STR_HELPER_READING_REPLY_FAILED, result, parameter);
      return RESULT_FAILED;
    }
    if (receivedLength == 0) continue;
    size_t bytesLeft = 0;
    result = datalink.decodeFrame(received, receivedLength, &bytesLeft);
    // One request has one reply, so bytes behind a frame mean that the exchange is out of step.
    // This is tested before the decoding result, so even a well-formed frame is dropped.
    if (bytesLeft != 0) {
      warningStream << "StrHelper::sendAndRead: Bytes left after decoding" << std::endl;
      raiseEvent(STR_HELPER_COM_ERROR, 0, parameter);
      return RESULT_FAILED;
    }
    if (result == ArcsecDatalinkLayer::FRAME_INCOMPLETE) {
      // A part of a frame shows that the device is still sending, so the wait starts afresh. The
      // limit thus applies to the gap between parts and not to the whole reply.
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NO_REPLY_MS);
      continue;
    }
    if (result == RESULT_OK) return RESULT_OK;
    raiseEvent(STR_HELPER_DEC_ERROR, result, parameter);
    return RESULT_FAILED;
  }
}

ReturnCode StrHelper::checkActionReply() {
  // The kind and the length are tested before the status field is read, since a shorter frame
  // would not contain it.
  if (datalink.getReplyType() != ACTION_REPLY || datalink.getDecodedLength() < REPLY_HEADER) {
    warningStream << "StrHelper::checkActionReply: Received reply with invalid type ID"
                  << std::endl;
    return INVALID_REPLY_TYPE;
  }
  uint8_t status = datalink.getStatusField();
  // Zero is the only status taken as success; any other value fails the block or region, and only
  // the download and the flash read try again.
  if (status != 0) {
    warningStream << "StrHelper::checkActionReply: Status failure: "
                  << static_cast<unsigned>(status) << std::endl;
    return REPLY_STATUS_FAILURE;
  }
  return RESULT_OK;
}
