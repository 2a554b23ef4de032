#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/BinarySemaphore.h"
#include "framework/tmtc/packets/ccsds/SpacePacketCreator.h"
#include "hal/linux/uart/UartComIF.h"
#include "hal/linux/uart/UartCookie.h"
#include "mission/payload/plocFrame.h"
#include "mission/payload/supvDefinitions.h"

class SdCardManager;

// The supervisor handler's helper task: it runs the long exchanges with the supervisor on the
// handler's serial line (an MPSoC update from a file, its continuation, a memory check against
// a file, the event buffer into a file) while the handler keeps off the line. Its task blocks on
// the semaphore until the handler hands it a job; each job ends with one final event.
class PlocSupvHelper : public SystemObject, public ExecutableObjectIF {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::PLOC_SUPV_HELPER;
  static constexpr ReturnCode SUPV_FILE_NOT_OPEN = makeReturnCode(INTERFACE_ID, 0xA0);
  static constexpr ReturnCode SUPV_JOB_STOPPED = makeReturnCode(INTERFACE_ID, 0xA1);
  static constexpr ReturnCode SUPV_PATH_MISSING = makeReturnCode(INTERFACE_ID, 0xA2);
  static constexpr ReturnCode SUPV_EVENT_BUFFER_APID_INVALID = makeReturnCode(INTERFACE_ID, 0xA3);

  static constexpr uint8_t SUBSYSTEM_ID = 136;
  static constexpr Event SUPV_UPDATE_FAILED = event::makeEvent(SUBSYSTEM_ID, 0, SEVERITY_LOW);
  static constexpr Event SUPV_UPDATE_SUCCESSFUL = event::makeEvent(SUBSYSTEM_ID, 1, SEVERITY_LOW);
  static constexpr Event SUPV_CONTINUE_UPDATE_FAILED =
      event::makeEvent(SUBSYSTEM_ID, 2, SEVERITY_LOW);
  static constexpr Event SUPV_CONTINUE_UPDATE_SUCCESSFUL =
      event::makeEvent(SUBSYSTEM_ID, 3, SEVERITY_LOW);
  static constexpr Event TERMINATED_UPDATE_PROCEDURE =
      event::makeEvent(SUBSYSTEM_ID, 4, SEVERITY_LOW);
  static constexpr Event SUPV_EVENT_BUFFER_REQUEST_SUCCESSFUL =
      event::makeEvent(SUBSYSTEM_ID, 5, SEVERITY_LOW);
  static constexpr Event SUPV_EVENT_BUFFER_REQUEST_FAILED =
      event::makeEvent(SUBSYSTEM_ID, 6, SEVERITY_LOW);
  static constexpr Event SUPV_EVENT_BUFFER_REQUEST_TERMINATED =
      event::makeEvent(SUBSYSTEM_ID, 7, SEVERITY_LOW);
  static constexpr Event SUPV_MEM_CHECK_OK = event::makeEvent(SUBSYSTEM_ID, 8, SEVERITY_INFO);
  static constexpr Event SUPV_MEM_CHECK_FAIL = event::makeEvent(SUBSYSTEM_ID, 9, SEVERITY_INFO);
  static constexpr Event SUPV_SENDING_COMMAND_FAILED =
      event::makeEvent(SUBSYSTEM_ID, 16, SEVERITY_LOW);
  static constexpr Event SUPV_HELPER_REQUESTING_REPLY_FAILED =
      event::makeEvent(SUBSYSTEM_ID, 17, SEVERITY_LOW);
  static constexpr Event SUPV_HELPER_READING_REPLY_FAILED =
      event::makeEvent(SUBSYSTEM_ID, 18, SEVERITY_LOW);
  static constexpr Event SUPV_ACK_FAILURE_REPORT = event::makeEvent(SUBSYSTEM_ID, 21, SEVERITY_LOW);
  static constexpr Event SUPV_EXE_FAILURE_REPORT = event::makeEvent(SUBSYSTEM_ID, 22, SEVERITY_LOW);
  static constexpr Event SUPV_ACK_INVALID_APID = event::makeEvent(SUBSYSTEM_ID, 23, SEVERITY_LOW);
  static constexpr Event SUPV_EXE_INVALID_APID = event::makeEvent(SUBSYSTEM_ID, 24, SEVERITY_LOW);
  static constexpr Event ACK_RECEPTION_FAILURE = event::makeEvent(SUBSYSTEM_ID, 25, SEVERITY_LOW);
  static constexpr Event EXE_RECEPTION_FAILURE = event::makeEvent(SUBSYSTEM_ID, 26, SEVERITY_LOW);
  static constexpr Event WRITE_MEMORY_FAILED = event::makeEvent(SUBSYSTEM_ID, 27, SEVERITY_LOW);
  static constexpr Event SUPV_REPLY_SIZE_MISSMATCH =
      event::makeEvent(SUBSYSTEM_ID, 28, SEVERITY_LOW);
  static constexpr Event SUPV_REPLY_CRC_MISSMATCH = event::makeEvent(SUBSYSTEM_ID, 29, SEVERITY_LOW);
  static constexpr Event SUPV_UPDATE_PROGRESS = event::makeEvent(SUBSYSTEM_ID, 30, SEVERITY_INFO);

  static constexpr uint32_t ACK_TIMEOUT_MS = 70000;
  static constexpr uint32_t PREPARE_UPDATE_EXE_MS = 2000;
  static constexpr uint32_t EXE_TIMEOUT_MS = 60000;
  static constexpr uint32_t EVENT_BUFFER_EXE_MS = 1000;
  static constexpr uint32_t REPORT_TIMEOUT_MS = 70000;
  static constexpr size_t MAX_UPDATE_DATA = 512;
  static constexpr uint32_t EVENT_BUFFER_PACKETS = 25;
  static constexpr size_t EVENT_BUFFER_LAST_PACKET = 200;
  static constexpr const char* EVENT_BUFFER_NAME = "event-buffer.bin";

  enum class Job : uint32_t {
    IDLE = 0,
    UPDATE = 1,
    CONTINUE_UPDATE = 2,
    EVENT_BUFFER = 3,
    MEMORY_CHECK = 4
  };

  // What action 48 hands over.
  struct UpdateParams {
    std::string file;
    uint8_t memId = 0;
    uint32_t startAddress = 0;
    uint32_t bytesWritten = 0;
    uint16_t seqCount = 0;
    bool eraseFirst = false;
  };

  explicit PlocSupvHelper(ObjectId objectId);

  ReturnCode initialize() override;
  // The handler's serial line, given at the handler's initialisation.
  ReturnCode initialize(UartComIF* uartComIF);
  void setComCookie(CookieIF* cookie);
  // Waits for a job and runs it; returns only after wakeToExit.
  ReturnCode performOperation(uint8_t operationCode) override;

  // Called in the handler's task; each stores what its job needs before releasing the task.
  // Paths are the ground's: they go through the on-board computer's path check.
  ReturnCode startUpdate(const UpdateParams& params);
  ReturnCode continueUpdate();
  ReturnCode startMemoryCheck(const std::string& file, uint8_t memId, uint32_t startAddress);
  ReturnCode startEventBufferRequest(const std::string& directory);
  void stopProcess() { stopRequested = true; }
  // For a test's end: the task's operation returns at its next wait.
  void wakeToExit();

  // An image file of the ground, checked, its open path and size; the refusal's code otherwise.
  static ReturnCode checkImageFile(const std::string& boardPath, const char* context,
                                   std::string& openPath, uint32_t& size);

  Job getJob() const { return job.load(); }
  uint32_t getBytesWritten() const { return bytesWritten; }
  uint16_t getImageCrc() const { return imageCrc; }

 private:
  void runJob();
  ReturnCode performUpdate();
  ReturnCode performContinueUpdate();
  ReturnCode performEventBufferRequest();
  ReturnCode performMemoryCheck();
  ReturnCode calcImageCrc();
  ReturnCode selectMemory();
  ReturnCode prepareUpdate();
  ReturnCode eraseMemory();
  ReturnCode handleUpdatePackets();
  ReturnCode writeUpdatePacket(int fd, size_t n);
  ReturnCode handleCheckMemoryCommand();
  ReturnCode handleEventBufferReception();
  ReturnCode storeEventBufferPackets(int fd, uint32_t& packetsWritten);

  // Builds the telecommand from the payload in place (the creator's APID and count set), sends
  // it and reads its acknowledgement; with exeTimeoutMs also its execution report.
  ReturnCode sendAndConfirm(uint16_t apid, int sequenceCount, size_t payloadLen,
                            uint32_t exeTimeoutMs);
  ReturnCode sendCommand(size_t packetLen);
  ReturnCode receive(uint8_t* destination, size_t n, uint32_t timeoutMs);
  ReturnCode handleAck();
  ReturnCode handleExe(uint32_t timeoutMs);
  // The 14-byte report in the reply buffer, as acknowledgement or as execution report.
  ReturnCode checkVerification(bool acknowledgement);
  // The rest of a report whose 6 header bytes are in the reply buffer.
  ReturnCode receiveRest(uint32_t timeoutMs);
  ReturnCode handleExeFailureInPlace();
  // The job's image file, opened again through the path check (it may have changed).
  int openImage(const char* context);
  uint16_t replyApid() const;
  uint16_t replyDataLength() const;
  void raise(Event event, uint32_t p1 = 0, uint32_t p2 = 0) { raiseEvent(event, p1, p2); }

  uint8_t memId = 0;
  uint32_t startAddress = 0;
  // The image's board path as the ground named it.
  std::string imageFile;
  uint32_t fileSize = 0;
  uint32_t remainingSize = 0;
  uint16_t imageCrc = 0;
  uint32_t bytesWritten = 0;
  uint16_t updateSequenceCount = 0;
  uint8_t lastReportedPercentage = 0;
  bool eraseFirst = false;
  std::string eventBufferDir;
  std::atomic<Job> job{Job::IDLE};
  BinarySemaphore semaphore;
  SdCardManager* sdcMan = nullptr;
  std::array<uint8_t, ploc::MAX_PACKET_SIZE> packetBuffer{};
  SpacePacketCreator creator;
  std::array<uint8_t, ploc::MAX_PACKET_SIZE> replyBuffer{};
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> exitRequested{false};
  UartComIF* uartComIF = nullptr;
  UartCookie* comCookie = nullptr;
  uint16_t lastApid = 0;
};
