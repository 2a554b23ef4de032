#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/core/events/Event.h"
#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/BinarySemaphore.h"
#include "framework/fdir/devicehandlers/CookieIF.h"
#include "framework/fdir/devicehandlers/DeviceCommunicationIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/obc/SdCardMountedIF.h"
#include "mission/startracker/ArcsecDatalinkLayer.h"
#include "mission/startracker/arcsecRequests.h"

// The star tracker's long transfers, in a task of their own: image upload and download, flash
// read and firmware update, one request frame and one reply frame per block over the line the
// handler hands over. The handler starts, stops and names jobs from its task and keeps off the
// line while one runs; it learns of the end from the job's success or failure event.
//
// A job never spins: the line is waited on (at most NO_REPLY_MS without a byte), the erase's
// delay is a sleep, and the stop flag is read between blocks and between waits. Every path goes
// through the on-board computer's path check; files are opened without following links.
class StrHelper : public SystemObject, public ExecutableObjectIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::STR_HELPER;
  static constexpr ReturnCode SD_NOT_MOUNTED = makeReturnCode(INTERFACE_ID, 0xA0);
  static constexpr ReturnCode FILE_NOT_FOUND = makeReturnCode(INTERFACE_ID, 0xA1);
  static constexpr ReturnCode DIRECTORY_NOT_FOUND = makeReturnCode(INTERFACE_ID, 0xA2);
  static constexpr ReturnCode FILE_NOT_CREATED = makeReturnCode(INTERFACE_ID, 0xA3);
  // A firmware file that is not 1 to 917504 bytes long.
  static constexpr ReturnCode INVALID_FIRMWARE_FILE = makeReturnCode(INTERFACE_ID, 0xA4);
  // A flash read that would run past region 255.
  static constexpr ReturnCode INVALID_READ_LENGTH = makeReturnCode(INTERFACE_ID, 0xA5);
  static constexpr ReturnCode REPLY_STATUS_FAILURE = makeReturnCode(INTERFACE_ID, 0xA7);
  static constexpr ReturnCode INVALID_REPLY_TYPE = makeReturnCode(INTERFACE_ID, 0xA8);
  // Internal: the job was stopped (its failure event carries P1 1).
  static constexpr ReturnCode JOB_STOPPED = makeReturnCode(INTERFACE_ID, 0xA9);

  static constexpr uint8_t EVENT_SUBSYSTEM = 125;
  static constexpr Event IMAGE_UPLOAD_FAILED = event::makeEvent(EVENT_SUBSYSTEM, 0, SEVERITY_LOW);
  static constexpr Event IMAGE_DOWNLOAD_FAILED =
      event::makeEvent(EVENT_SUBSYSTEM, 1, SEVERITY_LOW);
  static constexpr Event IMAGE_UPLOAD_SUCCESSFUL =
      event::makeEvent(EVENT_SUBSYSTEM, 2, SEVERITY_LOW);
  static constexpr Event IMAGE_DOWNLOAD_SUCCESSFUL =
      event::makeEvent(EVENT_SUBSYSTEM, 3, SEVERITY_LOW);
  static constexpr Event FLASH_WRITE_SUCCESSFUL =
      event::makeEvent(EVENT_SUBSYSTEM, 4, SEVERITY_LOW);
  static constexpr Event FLASH_READ_SUCCESSFUL =
      event::makeEvent(EVENT_SUBSYSTEM, 5, SEVERITY_LOW);
  static constexpr Event FLASH_READ_FAILED = event::makeEvent(EVENT_SUBSYSTEM, 6, SEVERITY_LOW);
  static constexpr Event FIRMWARE_UPDATE_SUCCESSFUL =
      event::makeEvent(EVENT_SUBSYSTEM, 7, SEVERITY_LOW);
  static constexpr Event FIRMWARE_UPDATE_FAILED =
      event::makeEvent(EVENT_SUBSYSTEM, 8, SEVERITY_LOW);
  static constexpr Event STR_HELPER_READING_REPLY_FAILED =
      event::makeEvent(EVENT_SUBSYSTEM, 9, SEVERITY_LOW);
  static constexpr Event STR_HELPER_COM_ERROR =
      event::makeEvent(EVENT_SUBSYSTEM, 10, SEVERITY_LOW);
  static constexpr Event STR_HELPER_NO_REPLY = event::makeEvent(EVENT_SUBSYSTEM, 11, SEVERITY_LOW);
  static constexpr Event STR_HELPER_DEC_ERROR =
      event::makeEvent(EVENT_SUBSYSTEM, 12, SEVERITY_LOW);
  static constexpr Event POSITION_MISMATCH = event::makeEvent(EVENT_SUBSYSTEM, 13, SEVERITY_LOW);
  static constexpr Event STR_HELPER_FILE_NOT_EXISTS =
      event::makeEvent(EVENT_SUBSYSTEM, 14, SEVERITY_LOW);
  static constexpr Event STR_HELPER_SENDING_PACKET_FAILED =
      event::makeEvent(EVENT_SUBSYSTEM, 15, SEVERITY_LOW);
  static constexpr Event STR_HELPER_REQUESTING_MSG_FAILED =
      event::makeEvent(EVENT_SUBSYSTEM, 16, SEVERITY_LOW);

  enum Job : uint32_t { NONE = 0, UPLOAD = 1, DOWNLOAD = 2, FLASH_READ = 3, FIRMWARE = 4 };

  static constexpr uint32_t REGION_SIZE = 0x20000;
  static constexpr uint8_t FIRST_FIRMWARE_REGION = 1;
  static constexpr uint8_t LAST_FIRMWARE_REGION = 8;
  static constexpr size_t MAX_FIRMWARE_SIZE =
      (LAST_FIRMWARE_REGION - FIRST_FIRMWARE_REGION) * static_cast<size_t>(REGION_SIZE);
  static constexpr uint32_t LAST_IMAGE_POSITION = 4094;
  static constexpr uint32_t MAX_RETRIES = 3;
  static constexpr uint32_t ERASE_DELAY_MS = 500;
  // An exchange gives up after this long without a byte.
  static constexpr uint32_t NO_REPLY_MS = 2000;
  // The stop flag is read at least this often while a job waits on the line.
  static constexpr uint32_t STOP_CHECK_MS = 50;

  explicit StrHelper(ObjectId objectId);
  ~StrHelper() override = default;

  ReturnCode initialize() override;
  ReturnCode performOperation(uint8_t operationCode) override;

  ReturnCode setComIF(DeviceCommunicationIF* communicationInterface);
  void setComCookie(CookieIF* cookie);

  ReturnCode startImageUpload(const std::string& path);
  ReturnCode startImageDownload(const std::string& directory);
  ReturnCode startFlashRead(const std::string& directory, uint8_t region, uint32_t length);
  ReturnCode startFirmwareUpdate(const std::string& path);
  void stopProcess();
  void setDownloadImageName(const std::string& name);
  void setFlashReadFilename(const std::string& name);
  void enableTimestamping();
  void disableTimestamping();

  // For tests: performOperation returns after its current job.
  void exitForTests();

 private:
  // Opens for reading or writing through the path check; -1 (with its line) otherwise.
  int openChecked(const std::string& boardPath, int flags, const char* context);
  ReturnCode checkMounted(const std::string& path);
  // FILE_NOT_FOUND or a refusal when the path is not an existing regular file; its size.
  ReturnCode checkRegularFile(const std::string& path, const char* context, size_t& size);
  ReturnCode checkDirectory(const std::string& path, const char* context, ReturnCode missing);
  void startJob(Job job);

  ReturnCode runJob(Job job);
  ReturnCode performImageUpload();
  ReturnCode performImageDownload();
  ReturnCode performFlashRead();
  ReturnCode unlockAndEraseRegions();
  ReturnCode performFlashWrite();
  // One block with its retries: `attempt` sends the request and checks the reply.
  template <typename Attempt>
  ReturnCode withRetries(Attempt&& attempt);
  ReturnCode sendAndRead(size_t length, uint32_t parameter, uint32_t delayMs = 0);
  ReturnCode checkActionReply();
  void resetLine();

  std::atomic<uint32_t> job{NONE};
  ArcsecDatalinkLayer datalink;
  BinarySemaphore semaphore;
  std::string uploadImage;
  std::string downloadPath;
  std::string downloadImage = "image.bin";
  std::string firmwarePath;
  uint8_t startRegion = 0;
  uint8_t endRegion = 0;
  std::string flashReadPath;
  std::string flashReadFile = "flashread.bin";
  uint8_t flashReadRegion = 0;
  uint32_t flashReadLength = 0;
  SdCardMountedIF* sdcMan = nullptr;
  uint8_t requestBuffer[arcsec::MAX_REQUEST_SIZE]{};
  std::atomic<bool> terminate{false};
  std::atomic<bool> timestamping{true};
  std::atomic<bool> exitRequested{false};
  UartComIF* uartComIF = nullptr;
  CookieIF* comCookie = nullptr;
};
