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
  std::atomic<Job> job{Job::IDLE};
};
