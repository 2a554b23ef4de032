/*
 * Maps a UIO window onto the encoder's configuration block and gives its callers locked access to
 * single words of it. Until initialize() has succeeded, reads and writes end with RESULT_FAILED.
 * An access first passes checkAccess(), which looks at mapping, range and mutex, and then holds
 * the mutex for one word. The bit operations are built from readReg() and writeReg() on the common
 * configuration word.
 */
#include "mission/comms/AxiPtmeConfig.h"

#include "framework/core/ipc/MutexFactory.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/UioMapper.h"

AxiPtmeConfig::AxiPtmeConfig(ObjectId objectId, std::string configAxiUio, int mapNum)
    : SystemObject(objectId), configAxiUio(std::move(configAxiUio)), mapNum(mapNum) {
  // A missing mutex is only logged here; checkAccess() then refuses each access, so the null
  // pointer is not followed.
  mutex = MutexFactory::singleton()->newMutex();
  if (mutex == nullptr) {
    warningStream << "Failed to create mutex" << std::endl;
  }
}

AxiPtmeConfig::~AxiPtmeConfig() {
  if (mutex != nullptr) {
    MutexFactory::singleton()->destroyMutex(mutex);
  }
}

ReturnCode AxiPtmeConfig::initialize() {
  // Cleared first, so that a repeated call that fails leaves the block unmapped and not on its old
  // address.
  baseAddress = nullptr;
  UioMapper mapper(configAxiUio, mapNum);
  size_t size = 0;
  if (ReturnCode result = mapper.getMapSize(&size); result != RESULT_OK) {
    return result;
  }
  // Both registers must fit: the higher one at 0x4 plus its 4 bytes gives a least size of 8.
  if (size < MIN_WINDOW_SIZE) {
    warningStream << "AxiPtmeConfig::initialize: Map " << mapNum << " of " << configAxiUio
                  << " too small for the configuration block" << std::endl;
    return RESULT_FAILED;
  }
  uint32_t* mapped = nullptr;
  ReturnCode result = mapper.getMappedAdress(&mapped, UioPermissions::READ_WRITE);
  if (result == RESULT_OK) {
    baseAddress = mapped;
    windowSize = size;
  }
  return result;
}

bool AxiPtmeConfig::checkAccess(const char* function, uint32_t offset) {
  if (baseAddress == nullptr) {
    warningStream << "AxiPtmeConfig::" << function << ": Configuration block not mapped"
                  << std::endl;
    return false;
  }
  // The offset is rounded down to its word before the end is compared. With a window of 8 bytes,
  // 0x7 becomes 0x4 and ends at 8, which fits; 0x8 ends at 12 and is refused.
  if ((offset & ~0x3u) + sizeof(uint32_t) > windowSize) {
    warningStream << "AxiPtmeConfig::" << function << ": Offset 0x" << std::hex << offset
                  << std::dec << " outside the configuration block" << std::endl;
    return false;
  }
  if (mutex == nullptr) {
    warningStream << "AxiPtmeConfig::" << function << ": Failed to lock mutex" << std::endl;
    return false;
  }
  return true;
}

ReturnCode AxiPtmeConfig::writeCaduRateReg(uint8_t rateVal) {
  if (!checkAccess("writeCaduRateReg", CADU_BITRATE_REG)) {
    return RESULT_FAILED;
  }
  if (mutex->lock(MUTEX_WAIT_MODE, MUTEX_TIMEOUT_MS) != RESULT_OK) {
    warningStream << "AxiPtmeConfig::writeCaduRateReg: Failed to lock mutex" << std::endl;
    return RESULT_FAILED;
  }
  // The 8-bit value is widened to the whole word, so bits 31-8 are written as 0.
  baseAddress[CADU_BITRATE_REG / sizeof(uint32_t)] = rateVal;
  // The register already holds the new value here: RESULT_FAILED from a failed unlock does not
  // mean that nothing was written.
  if (mutex->unlock() != RESULT_OK) {
    warningStream << "AxiPtmeConfig::writeCaduRateReg: Failed to unlock mutex" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode AxiPtmeConfig::writeReg(uint32_t offset, uint32_t writeVal) {
  if (!checkAccess("writeReg", offset)) {
    return RESULT_FAILED;
  }
  if (mutex->lock(MUTEX_WAIT_MODE, MUTEX_TIMEOUT_MS) != RESULT_OK) {
    warningStream << "AxiPtmeConfig::writeReg: Failed to lock mutex" << std::endl;
    return RESULT_FAILED;
  }
  // The pointer counts in words, not bytes: offset 0x4 becomes index 1.
  baseAddress[(offset & ~0x3u) / sizeof(uint32_t)] = writeVal;
  if (mutex->unlock() != RESULT_OK) {
    warningStream << "AxiPtmeConfig::writeReg: Failed to unlock mutex" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode AxiPtmeConfig::readReg(uint32_t offset, uint32_t* readVal) {
  if (readVal == nullptr || !checkAccess("readReg", offset)) {
    return RESULT_FAILED;
  }
  if (mutex->lock(MUTEX_WAIT_MODE, MUTEX_TIMEOUT_MS) != RESULT_OK) {
    warningStream << "AxiPtmeConfig::readReg: Failed to lock mutex" << std::endl;
    return RESULT_FAILED;
  }
  // Kept in a local until the unlock has worked, so the caller's variable stays unchanged on every
  // failure.
  uint32_t value = baseAddress[(offset & ~0x3u) / sizeof(uint32_t)];
  if (mutex->unlock() != RESULT_OK) {
    warningStream << "AxiPtmeConfig::readReg: Failed to unlock mutex" << std::endl;
    return RESULT_FAILED;
  }
  *readVal = value;
  return RESULT_OK;
}

// A failed read ends the operation before the write, as the other bits would be unknown. With 0x1
// in the register, setting mask 0x2 writes 0x3.
ReturnCode AxiPtmeConfig::changeBit(uint32_t mask, bool set) {
  uint32_t value = 0;
  if (ReturnCode result = readReg(COMMON_CONFIG_REG, &value); result != RESULT_OK) {
    return result;
  }
  value = set ? (value | mask) : (value & ~mask);
  return writeReg(COMMON_CONFIG_REG, value);
}

ReturnCode AxiPtmeConfig::setConfigBit0() { return changeBit(1u << 0, true); }
ReturnCode AxiPtmeConfig::clearConfigBit0() { return changeBit(1u << 0, false); }
ReturnCode AxiPtmeConfig::setConfigBit1() { return changeBit(1u << 1, true); }
ReturnCode AxiPtmeConfig::clearConfigBit1() { return changeBit(1u << 1, false); }
