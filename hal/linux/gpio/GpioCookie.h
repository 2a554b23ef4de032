#pragma once

#include <map>
#include "framework/core/returnvalues/ReturnCode.h"

#include "framework/fdir/devicehandlers/CookieIF.h"
#include "hal/linux/gpio/gpioDefinitions.h"

// The GPIO definitions of one owner, in ascending id order. The cookie owns them: the GPIO
// interface refers to them and needs the cookie to live as long as itself.
class GpioCookie : public CookieIF {
 public:
  using GpioMap = std::map<GpioId, GpioBase*>;

  GpioCookie() = default;
  ~GpioCookie() override;
  GpioCookie(const GpioCookie&) = delete;
  GpioCookie& operator=(const GpioCookie&) = delete;

  // Takes the definition on success; a refused definition stays the caller's.
  ReturnCode addGpio(GpioId gpioId, GpioBase* gpioConfig);
  const GpioMap& getGpioMap() const { return gpioMap; }

 private:
  GpioMap gpioMap;
};
