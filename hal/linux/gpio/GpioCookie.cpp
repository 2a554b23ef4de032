/*
 * Collects GPIO definitions by id and deletes them with the cookie, so each one must come from
 * new.
 */
#include "hal/linux/gpio/GpioCookie.h"

#include "framework/core/serviceinterface/ServiceInterface.h"

GpioCookie::~GpioCookie() {
  for (auto& entry : gpioMap) {
    delete entry.second;
  }
}

ReturnCode GpioCookie::addGpio(GpioId gpioId, GpioBase* gpioConfig) {
  if (gpioConfig == nullptr) {
    warningStream << "GpioCookie::addGpio: gpioConfig is nullpointer" << std::endl;
    return RESULT_FAILED;
  }
  // The first definition of an id wins; the refused one is not stored, so the destructor will not
  // delete it.
  if (gpioMap.find(gpioId) != gpioMap.end()) {
    warningStream << "GpioCookie::addGpio: GPIO already exists in GPIO map " << std::endl;
    return RESULT_FAILED;
  }
  auto inserted = gpioMap.emplace(gpioId, gpioConfig);
  if (!inserted.second) {
    warningStream << "GpioCookie::addGpio: Failed to add GPIO " << gpioId << " to GPIO map"
                  << std::endl;
    return RESULT_FAILED;
  }
  return RESULT_OK;
}
