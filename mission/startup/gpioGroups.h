#pragma once

#include <span>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "hal/linux/gpio/GpioCookie.h"
#include "hal/linux/gpio/GpioIF.h"

// The GPIO groups the object factory declares, as rows in the order each group declares them.
namespace gpioGroups {

// One declaration. A row without a line name is a decoder chip select (a callback output at
// 1); the consumer is the fixed text, or "0x" and the owner's id in lower-case hexadecimal.
struct GpioRow {
  GpioId id;
  const char* lineName;
  const char* consumer;
  ObjectId owner;
  gpio::Direction direction;
  gpio::Levels level;
};

struct GpioGroup {
  // The label of gpioChecker's line; nullptr where the group's result is ignored.
  const char* label;
  std::span<const GpioRow> rows;
};

extern const GpioGroup HEATERS;
extern const GpioGroup RAD_SENSOR;
extern const GpioGroup SUN_SENSORS;
extern const GpioGroup ACS_BOARD;
extern const GpioGroup PL_PCDU;
extern const GpioGroup RTDS;
extern const GpioGroup PLOC_MPSOC;
extern const GpioGroup PLOC_SUPERVISOR;
extern const GpioGroup REACTION_WHEELS;
// Not among allGroups(): its handler registers it itself.
extern const GpioGroup SOLAR_ARRAY_DEPLOYMENT;

// Every group above, in the order the factory declares them.
std::span<const GpioGroup* const> allGroups();

// A new cookie that lives until the process ends: the GPIO interface uses its declarations in
// place for as long as it lives.
GpioCookie* newCookie();
// Keeps a cookie made elsewhere in the same way.
GpioCookie* keep(GpioCookie* cookie);

// The consumer label of a row.
std::string consumerOf(const GpioRow& row);
// Adds the group's rows to the cookie (callback rows drive spiCsDecoderCallback on `gpioComIF`).
void fill(GpioCookie* cookie, GpioIF* gpioComIF, const GpioGroup& group);
// Fills a new cookie with the group's rows (callback rows drive spiCsDecoderCallback on
// `gpioComIF`), hands it to the interface and reports a refusal through gpioChecker.
ReturnCode declare(GpioIF* gpioComIF, const GpioGroup& group);

}  // namespace gpioGroups
