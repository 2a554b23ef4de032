#pragma once

#include <string>

#include "framework/core/ipc/MutexIF.h"
#include "framework/core/objectmanager/SystemObject.h"

// The encoder's AXI configuration block (bit rate divisor and configuration bits) behind a
// mutex. A bit operation takes the mutex once to read and once to write; all callers run in
// the CCSDS handler's task or in start-up, so the two halves are never interleaved.
class AxiPtmeConfig : public SystemObject {
 public:
  // Byte offsets in the block.
  static constexpr uint32_t CADU_BITRATE_REG = 0x0;
  static constexpr uint32_t COMMON_CONFIG_REG = 0x4;
  static constexpr size_t MIN_WINDOW_SIZE = COMMON_CONFIG_REG + sizeof(uint32_t);

  AxiPtmeConfig(ObjectId objectId, std::string configAxiUio, int mapNum);
  ~AxiPtmeConfig() override;

  // Maps the block read and write. Without the block every access is refused.
  ReturnCode initialize() override;
  bool isMapped() const { return baseAddress != nullptr; }

  ReturnCode writeCaduRateReg(uint8_t rateVal);
  ReturnCode setConfigBit0();
  ReturnCode clearConfigBit0();
  ReturnCode setConfigBit1();
  ReturnCode clearConfigBit1();

  // The word at the byte offset (its two lowest bits cleared).
  ReturnCode writeReg(uint32_t offset, uint32_t writeVal);
  ReturnCode readReg(uint32_t offset, uint32_t* readVal);

 protected:
  MutexIF* mutex = nullptr;

 private:
  static constexpr LockWaitMode MUTEX_WAIT_MODE = LockWaitMode::WAIT_TIMEOUT;
  static constexpr uint32_t MUTEX_TIMEOUT_MS = 20;

  ReturnCode changeBit(uint32_t mask, bool set);
  bool checkAccess(const char* function, uint32_t offset);

  std::string configAxiUio;
  int mapNum;
  volatile uint32_t* baseAddress = nullptr;
  size_t windowSize = 0;
};
