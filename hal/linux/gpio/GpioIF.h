#pragma once

#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "hal/linux/gpio/gpioDefinitions.h"

class GpioCookie;

// Discrete lines by id. The lines are added during start-up, before any task runs; afterwards
// the calls come from several tasks and each touches only its own line.
class GpioIF {
 public:
  virtual ~GpioIF() = default;

  virtual ReturnCode addGpios(GpioCookie* cookie) = 0;
  virtual ReturnCode pullHigh(GpioId gpioId) = 0;
  virtual ReturnCode pullLow(GpioId gpioId) = 0;
  virtual ReturnCode readGpio(GpioId gpioId, int* gpioState) = 0;
};
