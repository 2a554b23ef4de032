/*
 * Adds 18 bytes, at most 18 * 255 = 4590, so the sum never wraps; the buffer must hold 20.
 */
#include "mission/acs/AdisDefinitions.h"

namespace ADIS1650X {

uint16_t burstChecksum(const uint8_t* burst) {
  uint32_t sum = 0;
  for (size_t k = 2; k < 20; k++) sum += burst[k];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

}  // namespace ADIS1650X
