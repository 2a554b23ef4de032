#pragma once

#include <atomic>
#include <cstdint>

#include "framework/core/objectmanager/ExecutableObjectIF.h"
#include "framework/core/objectmanager/SystemObject.h"
#include "framework/core/tasks/BinarySemaphore.h"
#include "hal/linux/uart/UartComIF.h"
#include "hal/linux/uart/UartCookie.h"

class SdCardManager;

// The supervisor handler's helper task: it runs the long exchanges with the supervisor on the
// handler's serial line while the handler keeps off it. Its task blocks on the semaphore until
// the handler hands it a job.
class PlocSupvHelper : public SystemObject, public ExecutableObjectIF {
 public:
  enum class Job : uint32_t { IDLE = 0, UPDATE = 1, CONTINUE_UPDATE = 2, EVENT_BUFFER = 3,
                              MEMORY_CHECK = 4 };

  explicit PlocSupvHelper(ObjectId objectId);

  ReturnCode initialize() override;
  // The handler's serial line, given at the handler's initialisation.
  ReturnCode initialize(UartComIF* uartComIF);
  void setComCookie(CookieIF* cookie);
  // Waits for a job and runs it; never returns.
  ReturnCode performOperation(uint8_t operationCode) override;

  // Runs the job that was handed over, if any; what one round of the task does after its wait.
  void runJob();

 protected:
  std::atomic<Job> job{Job::IDLE};
  BinarySemaphore semaphore;
  SdCardManager* sdcMan = nullptr;
  UartComIF* uartComIF = nullptr;
  UartCookie* comCookie = nullptr;
};
