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
#include "mission/payload/mpsocDefinitions.h"
#include "mission/payload/plocFrame.h"

class SdCardManager;

// The MPSoC handler's helper task: it writes a file of the on-board computer into the MPSoC's
// flash on the handler's serial line, with the handler's cookie and sequence count, while the
// handler keeps off the line. Its task blocks on the semaphore until the handler starts a job;
// each job ends with one final event.
class PlocMPSoCHelper : public SystemObject, public ExecutableObjectIF {
 public:
  enum class Job : uint32_t { IDLE = 0, FLASH_WRITE = 1 };

  explicit PlocMPSoCHelper(ObjectId objectId);

  ReturnCode initialize() override;
  // The handler's serial line, given at the handler's initialisation.
  ReturnCode initialize(DeviceCommunicationIF* comIF);
  void setComCookie(CookieIF* cookie);
  void setSequenceCount(uint16_t* sequenceCount);
  // Waits for a job and runs it; returns only after wakeToExit.
  ReturnCode performOperation(uint8_t operationCode) override;

  // Called in the handler's task. The on-board path is the ground's and goes through the
  // on-board computer's path check; 0 when the job was started.
  ReturnCode startFlashWrite(const std::string& obcFile, const std::string& mpsocFile);
  // For a test's end: the task's operation returns at its next wait.
  void wakeToExit();

  Job getJob() const { return job.load(); }

 private:
  // The longest wait for each report.
  static constexpr uint32_t REPORT_TIMEOUT_MS = 10000;
  static constexpr uint8_t FILE_OPEN_APPEND = 0x61;

  void runJob();
  ReturnCode performFlashWrite();
  ReturnCode sendFileData(int fd, uint32_t position, size_t n);
  ReturnCode sendOpen();
  ReturnCode sendClose();
  // Finishes the telecommand whose payload stands in the packet buffer with the next count
  // (taken only when it was built), sends it and reads its acknowledgement and execution report.
  ReturnCode sendAndConfirm(uint16_t apid, size_t payloadLen);
  ReturnCode sendCommand(size_t packetLen);
  ReturnCode receive(size_t n);
  // One 14-byte report, as acknowledgement or as execution report.
  ReturnCode handleReport(bool acknowledgement);
  ReturnCode checkReportApid(bool acknowledgement, uint16_t apid);
  uint32_t jobParam() const { return static_cast<uint32_t>(job.load()); }

  std::string obcFile;
  std::string mpsocFile;
  std::atomic<Job> job{Job::IDLE};
  BinarySemaphore semaphore;
  SdCardManager* sdcMan = nullptr;
  std::array<uint8_t, ploc::MAX_PACKET_SIZE> packetBuffer{};
  SpacePacketCreator creator;
  std::array<uint8_t, mpsoc::MAX_REPLY_SIZE> replyBuffer{};
  UartComIF* uartComIF = nullptr;
  UartCookie* comCookie = nullptr;
  uint16_t* sequenceCount = nullptr;
  std::atomic<bool> exitRequested{false};
};
