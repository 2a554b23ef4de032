#pragma once

#include "hal/linux/gpio/GpioIF.h"

// One line and the interface that switches it, handed to a handler as a value.
class Gpio {
 public:
  Gpio(GpioId gpioId, GpioIF* gpioIF);

  // RESULT_FAILED without an interface: a handler given none can still run.
  ReturnCode pullHigh() const;
  ReturnCode pullLow() const;
  GpioId getId() const { return gpioId; }

 private:
  GpioId gpioId;
  GpioIF* gpioIF;
};
