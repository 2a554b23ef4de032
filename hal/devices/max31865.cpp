/*
 * Converts RTD codes to temperature and resistance, and temperatures back to codes.
 */
#include "hal/devices/max31865.h"

#include <cmath>

namespace MAX31865 {

float temperatureC(uint16_t code) { return static_cast<float>(static_cast<double>(code) / 32.0 - 256.0); }

uint16_t codeFromCelsius(double celsius) {
  const double code = std::round((celsius + 256.0) * 32.0);
  // Written negated so that NaN also ends as 0; 0 degrees gives 8192.
  if (!(code > 0.0)) return 0;
  if (code >= RTD_CODE_MAX) return RTD_CODE_MAX;
  return static_cast<uint16_t>(code);
}

double resistanceOhm(uint16_t code) { return code * REFERENCE_OHM / 32767.0; }

}  // namespace MAX31865
