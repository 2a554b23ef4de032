/*
 * Forwards level changes for one fixed GPIO id to the interface, which it does not own; a null
 * interface is reported once, at construction.
 */
#include "hal/linux/gpio/Gpio.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

Gpio::Gpio(GpioId gpioId, GpioIF* gpioIF) : gpioId(gpioId), gpioIF(gpioIF) {
  if (gpioIF == nullptr) {
    errorStream << "Gpio::Gpio: Invalid GpioIF" << std::endl;
  }
}

ReturnCode Gpio::pullHigh() const {
  return gpioIF != nullptr ? gpioIF->pullHigh(gpioId) : RESULT_FAILED;
}

ReturnCode Gpio::pullLow() const {
  return gpioIF != nullptr ? gpioIF->pullLow(gpioId) : RESULT_FAILED;
}
