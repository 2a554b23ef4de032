#pragma once

#include "framework/core/returnvalues/ReturnCode.h"

#include <cstdint>
#include <string>

struct gpiod_line;

// A GPIO as its users name it; the SPI interface reserves NO_GPIO for "no chip select".
using GpioId = uint16_t;

namespace gpio {

constexpr GpioId NO_GPIO = 0xFFFF;

enum class Levels : int { LOW = 0, HIGH = 1 };
enum class Direction : uint32_t { IN = 0, OUT = 1 };
enum class GpioOperation : uint32_t { READ = 0, WRITE = 1 };

enum class GpioType : uint32_t {
  NONE = 0,
  GPIOD_REGULAR_BY_CHIP = 1,
  GPIOD_REGULAR_BY_LABEL = 2,
  GPIOD_REGULAR_BY_LINE_NAME = 3,
  CALLBACK = 4,
};

// The level a callback GPIO gets for a read; it means nothing.
constexpr int CALLBACK_READ_LEVEL = 99;

// Sets or reads a GPIO that is not one kernel line (a chip select made by a decoder).
// Its result is the result of the drive or read (a decoder that could not select fails it).
using GpioCallbackFunction = ReturnCode (*)(GpioId id, GpioOperation operation, int level,
                                            void* args);

}  // namespace gpio

// What every GPIO definition holds. The consumer is the label the line is requested under.
class GpioBase {
 public:
  GpioBase() = default;
  GpioBase(gpio::GpioType type, std::string consumer, gpio::Direction direction,
           gpio::Levels initValue)
      : gpioType(type), consumer(std::move(consumer)), direction(direction), initValue(initValue) {}
  virtual ~GpioBase() = default;

  gpio::GpioType gpioType = gpio::GpioType::NONE;
  std::string consumer;
  gpio::Direction direction = gpio::Direction::IN;
  gpio::Levels initValue = gpio::Levels::LOW;
};

// A kernel line, found by chip and offset or by name; the handle is set when it is configured.
class GpiodRegularBase : public GpioBase {
 public:
  GpiodRegularBase(gpio::GpioType type, std::string consumer, gpio::Direction direction,
                   gpio::Levels initValue, uint32_t lineNum)
      : GpioBase(type, std::move(consumer), direction, initValue), lineNum(lineNum) {}

  uint32_t lineNum = 0;
  gpiod_line* lineHandle = nullptr;
};

class GpiodRegularByChip : public GpiodRegularBase {
 public:
  GpiodRegularByChip(std::string chipname, uint32_t lineNum, std::string consumer,
                     gpio::Direction direction, gpio::Levels initValue)
      : GpiodRegularBase(gpio::GpioType::GPIOD_REGULAR_BY_CHIP, std::move(consumer), direction,
                         initValue, lineNum),
        chipname(std::move(chipname)) {}

  std::string chipname;
};

class GpiodRegularByLabel : public GpiodRegularBase {
 public:
  GpiodRegularByLabel(std::string label, uint32_t lineNum, std::string consumer,
                      gpio::Direction direction, gpio::Levels initValue)
      : GpiodRegularBase(gpio::GpioType::GPIOD_REGULAR_BY_LABEL, std::move(consumer), direction,
                         initValue, lineNum),
        label(std::move(label)) {}

  std::string label;
};

// Chip and offset are looked up by the line's name when it is configured.
class GpiodRegularByLineName : public GpiodRegularBase {
 public:
  // An output that starts at initValue.
  GpiodRegularByLineName(std::string lineName, std::string consumer, gpio::Levels initValue)
      : GpiodRegularByLineName(std::move(lineName), std::move(consumer), gpio::Direction::OUT,
                               initValue) {}
  GpiodRegularByLineName(std::string lineName, std::string consumer, gpio::Direction direction,
                         gpio::Levels initValue)
      : GpiodRegularBase(gpio::GpioType::GPIOD_REGULAR_BY_LINE_NAME, std::move(consumer),
                         direction, initValue, 0),
        lineName(std::move(lineName)) {}
  // An input.
  GpiodRegularByLineName(std::string lineName, std::string consumer)
      : GpiodRegularByLineName(std::move(lineName), std::move(consumer), gpio::Direction::IN,
                               gpio::Levels::LOW) {}

  std::string lineName;
};

class GpioCallback : public GpioBase {
 public:
  GpioCallback(std::string consumer, gpio::Direction direction, gpio::Levels initValue,
               gpio::GpioCallbackFunction callback, void* callbackArgs)
      : GpioBase(gpio::GpioType::CALLBACK, std::move(consumer), direction, initValue),
        callback(callback),
        callbackArgs(callbackArgs) {}

  gpio::GpioCallbackFunction callback = nullptr;
  void* callbackArgs = nullptr;
};
