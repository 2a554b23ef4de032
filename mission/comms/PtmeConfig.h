#pragma once

#include "framework/core/objectmanager/SystemObject.h"
#include "mission/comms/AxiPtmeConfig.h"

// The encoder settings the CCSDS handler commands: bit rate and configuration bits 0 and 1.
class PtmeConfig : public SystemObject {
 public:
  static constexpr ReturnCode BIT_RATE_OUT_OF_RANGE = makeReturnCode(ifid::PTME_CONFIG, 0xA0);
  static constexpr ReturnCode BIT_RATE_ZERO = makeReturnCode(ifid::PTME_CONFIG, 0xA1);
  static constexpr ReturnCode CONFIG_BIT_1_FAILED = makeReturnCode(ifid::PTME_CONFIG, 0xA2);

  // The encoder's clock: rate = BIT_RATE_CLOCK / (divisor + 1).
  static constexpr uint32_t BIT_RATE_CLOCK = 20000000;
  static constexpr uint32_t MAX_DIVISOR = 255;

  PtmeConfig(ObjectId objectId, AxiPtmeConfig* axiPtmeConfig);

  ReturnCode initialize() override;
  // Bit rate in bit/s, from 77822 up to 20000000.
  ReturnCode setRate(uint32_t bitRate);
  ReturnCode setConfigBit0(bool bitVal);
  ReturnCode setConfigBit1(bool bitVal);

 private:
  AxiPtmeConfig* axiPtmeConfig;
};
