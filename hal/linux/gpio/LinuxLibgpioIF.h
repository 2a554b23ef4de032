#pragma once

#include <map>

#include "framework/core/objectmanager/SystemObject.h"
#include "hal/linux/gpio/GpioCookie.h"
#include "hal/linux/gpio/GpioIF.h"

struct gpiod_chip;

// Every discrete line of the board, by GpioId, through libgpiod (or the seam in its place).
// Holds no lock: the id map is filled during start-up and only read afterwards.
class LinuxLibgpioIF : public GpioIF, public SystemObject {
 public:
  static constexpr uint8_t INTERFACE_ID = ifid::LINUX_LIBGPIO_IF;
  static constexpr ReturnCode UNKNOWN_GPIO_ID = makeReturnCode(INTERFACE_ID, 1);
  static constexpr ReturnCode DRIVE_GPIO_FAILURE = makeReturnCode(INTERFACE_ID, 2);
  static constexpr ReturnCode GPIO_TYPE_FAILURE = makeReturnCode(INTERFACE_ID, 3);
  static constexpr ReturnCode GPIO_INVALID_INSTANCE = makeReturnCode(INTERFACE_ID, 4);
  static constexpr ReturnCode GPIO_DUPLICATE_DETECTED = makeReturnCode(INTERFACE_ID, 5);
  static constexpr ReturnCode GPIO_INIT_FAILED = makeReturnCode(INTERFACE_ID, 6);
  static constexpr ReturnCode GPIO_READ_FAILED = makeReturnCode(INTERFACE_ID, 7);

  explicit LinuxLibgpioIF(ObjectId objectId);

  // The cookie must live as long as the interface: its definitions are used in place.
  ReturnCode addGpios(GpioCookie* gpioCookie) override;
  ReturnCode pullHigh(GpioId gpioId) override;
  ReturnCode pullLow(GpioId gpioId) override;
  ReturnCode readGpio(GpioId gpioId, int* gpioState) override;

 private:
  using GpioMap = GpioCookie::GpioMap;

  ReturnCode checkForConflicts(GpioMap& mapToAdd);
  ReturnCode configureGpios(GpioMap& mapToAdd);
  ReturnCode configureGpioByChip(GpioId gpioId, GpiodRegularByChip& gpio);
  ReturnCode configureGpioByLabel(GpioId gpioId, GpiodRegularByLabel& gpio);
  ReturnCode configureGpioByLineName(GpioId gpioId, GpiodRegularByLineName& gpio);
  ReturnCode configureRegularGpio(GpioId gpioId, gpiod_chip* chip, GpiodRegularBase& gpio,
                                  const std::string& description);
  ReturnCode driveGpio(GpioId gpioId, GpiodRegularBase& gpio, gpio::Levels level);
  ReturnCode setLevel(GpioId gpioId, gpio::Levels level, const char* unknownIdText);

  // A registered line with its definition's kind, checked once when it was added, so a level
  // change needs no type check.
  struct Registered {
    GpioBase* gpio;
    GpiodRegularBase* regular;
    GpioCallback* callback;
  };
  std::map<GpioId, Registered> gpioMap;
};
