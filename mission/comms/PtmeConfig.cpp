/*
 * Turns a requested bit rate into a clock divisor and passes it, like the two configuration bits,
 * to the AxiPtmeConfig object given at construction.
 */
#include "mission/comms/PtmeConfig.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

PtmeConfig::PtmeConfig(ObjectId objectId, AxiPtmeConfig* axiPtmeConfig)
    : SystemObject(objectId), axiPtmeConfig(axiPtmeConfig) {}

ReturnCode PtmeConfig::initialize() {
  if (axiPtmeConfig == nullptr) {
    warningStream << "PtmeConfig::initialize: Invalid AxiPtmeConfig object" << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode PtmeConfig::setRate(uint32_t bitRate) {
  if (bitRate == 0) {
    return BIT_RATE_ZERO;
  }
  // Above the clock the quotient is 0 and the divisor wraps: out of range as well.
  uint32_t rateVal = BIT_RATE_CLOCK / bitRate - 1;
  // The division truncates, so the resulting rate is never below the one asked for: 3000000 gives
  // 6 - 1 = 5, which means 3333333 bit/s. 77821 gives 256 and is refused.
  if (rateVal > MAX_DIVISOR) {
    return BIT_RATE_OUT_OF_RANGE;
  }
  if (axiPtmeConfig == nullptr) {
    return RESULT_FAILED;
  }
  return axiPtmeConfig->writeCaduRateReg(static_cast<uint8_t>(rateVal));
}

ReturnCode PtmeConfig::setConfigBit0(bool bitVal) {
  if (axiPtmeConfig == nullptr) {
    return RESULT_FAILED;
  }
  return bitVal ? axiPtmeConfig->setConfigBit0() : axiPtmeConfig->clearConfigBit0();
}

ReturnCode PtmeConfig::setConfigBit1(bool bitVal) {
  if (axiPtmeConfig == nullptr) {
    return CONFIG_BIT_1_FAILED;
  }
  ReturnCode result = bitVal ? axiPtmeConfig->setConfigBit1() : axiPtmeConfig->clearConfigBit1();
  // Every failure becomes this one code, a null object included, whereas setConfigBit0 passes on
  // the code it gets.
  return result == RESULT_OK ? RESULT_OK : CONFIG_BIT_1_FAILED;
}
