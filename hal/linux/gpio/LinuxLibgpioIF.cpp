/*
 * Registers GPIO definitions from cookies and then drives or reads them by id. addGpios checks a
 * whole cookie against the registered ids, configures each definition, and only then enters them
 * all in gpioMap. Kernel lines are opened and requested through the seam, which leaves a line
 * handle in the definition; callback GPIOs are served by their own function. pullHigh, pullLow and
 * readGpio look up the id and take one of these two ways, so a line must be added before it is
 * used.
 */
#include "hal/linux/gpio/LinuxLibgpioIF.h"

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/gpio/GpiodSeam.h"

namespace {

// The three types differ only in how the chip and line are found; once configured, they are driven
// and read alike.
bool isRegular(gpio::GpioType type) {
  return type == gpio::GpioType::GPIOD_REGULAR_BY_CHIP ||
         type == gpio::GpioType::GPIOD_REGULAR_BY_LABEL ||
         type == gpio::GpioType::GPIOD_REGULAR_BY_LINE_NAME;
}

bool isKnownType(gpio::GpioType type) {
  return isRegular(type) || type == gpio::GpioType::CALLBACK;
}

// The chip name buffer of the line-name look-up.
constexpr size_t CHIP_NAME_SIZE = 11;

}  // namespace

LinuxLibgpioIF::LinuxLibgpioIF(ObjectId objectId) : SystemObject(objectId) {}

ReturnCode LinuxLibgpioIF::addGpios(GpioCookie* gpioCookie) {
  if (gpioCookie == nullptr) {
    errorStream << "LinuxLibgpioIF::addGpios: Invalid cookie" << std::endl;
    return RESULT_FAILED;
  }
  // A copy of the map, so removing duplicates leaves the cookie untouched. The pointers still lead
  // to the cookie's own definitions, which is where the line handles are stored.
  GpioMap mapToAdd = gpioCookie->getGpioMap();
  ReturnCode result = checkForConflicts(mapToAdd);
  if (result != RESULT_OK) {
    return result;
  }
  // The detailed code is dropped here: a caller sees RESULT_FAILED for a failed configuration, but
  // the specific code for a conflict.
  if (configureGpios(mapToAdd) != RESULT_OK) {
    return RESULT_FAILED;
  }
  // emplace keeps a first definition of an id.
  for (auto& entry : mapToAdd) {
    GpioBase* gpio = entry.second;
    bool regular = isRegular(gpio->gpioType);
    // The check has already proved that the cast fits the type, so exactly one of the two pointers
    // is set; setLevel and readGpio rely on that to choose their way.
    gpioMap.emplace(entry.first,
                    Registered{gpio, regular ? dynamic_cast<GpiodRegularBase*>(gpio) : nullptr,
                               regular ? nullptr : dynamic_cast<GpioCallback*>(gpio)});
  }
  return RESULT_OK;
}

// Returns RESULT_OK only if no entry has a wrong type or a registered id. Any other result makes
// addGpios stop before a single line is requested, so one duplicate refuses the whole cookie.
ReturnCode LinuxLibgpioIF::checkForConflicts(GpioMap& mapToAdd) {
  ReturnCode result = RESULT_OK;
  for (auto it = mapToAdd.begin(); it != mapToAdd.end();) {
    GpioId id = it->first;
    GpioBase* gpio = it->second;
    // The scan goes on after an unknown type, so that later entries are still checked and
    // reported.
    if (!isKnownType(gpio->gpioType)) {
      warningStream << "Invalid GPIO type detected for GPIO ID " << id << std::endl;
      result = GPIO_TYPE_FAILURE;
      ++it;
      continue;
    }
    bool regular = isRegular(gpio->gpioType);
    // gpioType is a plain public field and may disagree with the object's class; later code uses
    // the cast pointers, so a mismatch ends the check at once.
    if ((regular && dynamic_cast<GpiodRegularBase*>(gpio) == nullptr) ||
        (!regular && dynamic_cast<GpioCallback*>(gpio) == nullptr)) {
      return GPIO_TYPE_FAILURE;
    }
    auto registered = gpioMap.find(id);
    if (registered == gpioMap.end()) {
      ++it;
      continue;
    }
    gpio::GpioType otherType = registered->second.gpio->gpioType;
    // Decides only the wording. A line registered by chip and a new one by label are both regular
    // and count as the same kind; a callback against either is a different type. The entry is
    // removed in both cases.
    if (otherType != gpio::GpioType::NONE && isRegular(otherType) == regular) {
      warningStream << "LinuxLibgpioIF::checkForConflictsRegularGpio: Duplicate GPIO definition "
                       "with ID "
                    << id << " detected. " << "Duplicate will be removed from map to add"
                    << std::endl;
    } else {
      warningStream << "LinuxLibgpioIF::checkForConflicts: ID already exists for different GPIO "
                       "type "
                    << id << ". Removing duplicate from map to add" << std::endl;
    }
    // erase returns the next entry; incrementing the erased iterator would be undefined.
    it = mapToAdd.erase(it);
    result = GPIO_DUPLICATE_DETECTED;
  }
  return result;
}

// Works in ascending id order and stops at the first failure.
ReturnCode LinuxLibgpioIF::configureGpios(GpioMap& mapToAdd) {
  for (auto& entry : mapToAdd) {
    GpioId id = entry.first;
    GpioBase* gpio = entry.second;
    // Stays in force when the object is not the exact class its type names, such as a by-label
    // object marked as by-chip. checkForConflicts lets that pass, since both are regular.
    ReturnCode result = GPIO_INVALID_INSTANCE;
    switch (gpio->gpioType) {
      case gpio::GpioType::GPIOD_REGULAR_BY_CHIP:
        if (auto* byChip = dynamic_cast<GpiodRegularByChip*>(gpio)) {
          result = configureGpioByChip(id, *byChip);
        }
        break;
      case gpio::GpioType::GPIOD_REGULAR_BY_LABEL:
        if (auto* byLabel = dynamic_cast<GpiodRegularByLabel*>(gpio)) {
          result = configureGpioByLabel(id, *byLabel);
        }
        break;
      case gpio::GpioType::GPIOD_REGULAR_BY_LINE_NAME:
        if (auto* byName = dynamic_cast<GpiodRegularByLineName*>(gpio)) {
          result = configureGpioByLineName(id, *byName);
        }
        break;
      case gpio::GpioType::CALLBACK: {
        auto* callback = dynamic_cast<GpioCallback*>(gpio);
        if (callback != nullptr && callback->callback != nullptr) {
          // A callback GPIO has no line to request; it is brought to its start level by one write,
          // with level 1 for HIGH.
          callback->callback(id, gpio::GpioOperation::WRITE,
                             static_cast<int>(callback->initValue), callback->callbackArgs);
          result = RESULT_OK;
        }
        break;
      }
      default:
        break;
    }
    if (result != RESULT_OK) {
      return result;
    }
  }
  return RESULT_OK;
}

ReturnCode LinuxLibgpioIF::configureGpioByChip(GpioId gpioId, GpiodRegularByChip& gpio) {
  gpiod_chip* chip = gpioseam::seam().chipOpenByName(gpio.chipname.c_str());
  if (chip == nullptr) {
    warningStream << "LinuxLibgpioIF::configureGpioByChip: Failed to open chip "
                  << gpio.chipname << ". Gpio ID: " << gpioId << std::endl;
    return GPIO_INIT_FAILED;
  }
  return configureRegularGpio(gpioId, chip, gpio, "chipname: " + gpio.chipname);
}

ReturnCode LinuxLibgpioIF::configureGpioByLabel(GpioId gpioId, GpiodRegularByLabel& gpio) {
  gpiod_chip* chip = gpioseam::seam().chipOpenByLabel(gpio.label.c_str());
  if (chip == nullptr) {
    warningStream << "LinuxLibgpioIF::configureGpioByLabel: Failed to open gpio from gpio "
                  << "group with label " << gpio.label << ". Gpio ID: " << gpioId << std::endl;
    return GPIO_INIT_FAILED;
  }
  return configureRegularGpio(gpioId, chip, gpio, "label: " + gpio.label);
}

ReturnCode LinuxLibgpioIF::configureGpioByLineName(GpioId gpioId, GpiodRegularByLineName& gpio) {
  // Room for ten characters and the terminator, which just fits "gpiochip12".
  char chipname[CHIP_NAME_SIZE]{};
  unsigned int offset = 0;
  int found = gpioseam::seam().ctxlessFindLine(gpio.lineName.c_str(), chipname,
                                               sizeof(chipname), &offset);
  if (found == 0 || found == -1) {
    warningStream << "LinuxLibgpioIF::parseFindeLineResult: Line with name " << gpio.lineName
                  << " does not exist" << std::endl;
    return GPIO_INIT_FAILED;
  }
  if (found != 1) {
    warningStream << "LinuxLibgpioIF::parseFindeLineResult: Unknown return code for line with "
                     "name "
                  << gpio.lineName << std::endl;
    return GPIO_INIT_FAILED;
  }
  // The look-up may fill the whole buffer.
  chipname[sizeof(chipname) - 1] = '\0';
  // The definition was built with line number 0; configureRegularGpio reads the real offset from
  // here.
  gpio.lineNum = offset;
  gpiod_chip* chip = gpioseam::seam().chipOpenByName(chipname);
  if (chip == nullptr) {
    warningStream << "LinuxLibgpioIF::configureGpioByLineName: Failed to open chip " << chipname
                  << ". <Gpio ID: " << gpioId << std::endl;
    return GPIO_INIT_FAILED;
  }
  // Every failure is narrowed to GPIO_INIT_FAILED, including an invalid direction.
  if (configureRegularGpio(gpioId, chip, gpio, "line name: " + gpio.lineName) != RESULT_OK) {
    return GPIO_INIT_FAILED;
  }
  return RESULT_OK;
}

ReturnCode LinuxLibgpioIF::configureRegularGpio(GpioId gpioId, gpiod_chip* chip,
                                                GpiodRegularBase& gpio,
                                                const std::string& description) {
  const GpiodSeam& lib = gpioseam::seam();
  gpiod_line* line = lib.chipGetLine(chip, gpio.lineNum);
  if (line == nullptr) {
    warningStream << "LinuxLibgpioIF::configureRegularGpio: Failed to open line " << std::endl;
    warningStream << "GPIO ID: " << gpioId << ", line number: " << gpio.lineNum << ", "
                  << description << std::endl;
    warningStream << "Check if Linux GPIO configuration has changed. " << std::endl;
    // No line was obtained, so nothing needs the chip any longer.
    lib.chipClose(chip);
    return GPIO_INIT_FAILED;
  }
  int requested = 0;
  switch (gpio.direction) {
    case gpio::Direction::IN:
      requested = lib.lineRequestInput(line, gpio.consumer.c_str());
      break;
    case gpio::Direction::OUT:
      // The start level is part of the request, so the output does not first appear at some other
      // level.
      requested =
          lib.lineRequestOutput(line, gpio.consumer.c_str(), static_cast<int>(gpio.initValue));
      break;
    default:
      errorStream << "LinuxLibgpioIF::configureGpios: Invalid direction specified" << std::endl;
      return GPIO_INVALID_INSTANCE;
  }
  // A line the kernel refused (busy, gone) would answer every later drive with an error, or
  // worse, stand at a level nobody chose: the cookie fails instead.
  if (requested < 0) {
    warningStream << "LinuxLibgpioIF::configureRegularGpio: Requesting line failed. GPIO ID: "
                  << gpioId << ", line number: " << gpio.lineNum << ", " << description
                  << std::endl;
    printOsError("LinuxLibgpioIF", "configureRegularGpio", "gpiod_line_request", 1);
    return GPIO_INIT_FAILED;
  }
  // The chip stays open for as long as the line is used.
  gpio.lineHandle = line;
  return RESULT_OK;
}

ReturnCode LinuxLibgpioIF::pullHigh(GpioId gpioId) {
  return setLevel(gpioId, gpio::Levels::HIGH, "LinuxLibgpioIF::pullHigh: Unknown GPIO ID ");
}

ReturnCode LinuxLibgpioIF::pullLow(GpioId gpioId) {
  return setLevel(gpioId, gpio::Levels::LOW, "LinuxLibgpioIF::pullLow: Unknown GPIO ID ");
}

// Common path of pullHigh and pullLow; the text passed in keeps the warning specific to the
// caller.
ReturnCode LinuxLibgpioIF::setLevel(GpioId gpioId, gpio::Levels level,
                                    const char* unknownIdText) {
  auto found = gpioMap.find(gpioId);
  if (found == gpioMap.end()) {
    warningStream << unknownIdText << gpioId << std::endl;
    return UNKNOWN_GPIO_ID;
  }
  // A null regular pointer marks a callback GPIO.
  if (GpiodRegularBase* regular = found->second.regular) {
    return driveGpio(gpioId, *regular, level);
  }
  GpioCallback* callback = found->second.callback;
  if (callback == nullptr || callback->callback == nullptr) {
    return GPIO_INVALID_INSTANCE;
  }
  return callback->callback(gpioId, gpio::GpioOperation::WRITE, static_cast<int>(level),
                            callback->callbackArgs);
}

ReturnCode LinuxLibgpioIF::driveGpio(GpioId gpioId, GpiodRegularBase& gpio, gpio::Levels level) {
  // The handle is set by now: an id enters gpioMap only after its whole cookie was configured.
  if (gpioseam::seam().lineSetValue(gpio.lineHandle, static_cast<int>(level)) < 0) {
    warningStream << "LinuxLibgpioIF::driveGpio: Failed to pull GPIO with ID " << gpioId
                  << " to logic level " << static_cast<int>(level) << std::endl;
    return DRIVE_GPIO_FAILURE;
  }
  return RESULT_OK;
}

// For a kernel line a null gpioState is allowed: the line is still read and the result tells
// whether that worked.
ReturnCode LinuxLibgpioIF::readGpio(GpioId gpioId, int* gpioState) {
  auto found = gpioMap.find(gpioId);
  if (found == gpioMap.end()) {
    warningStream << "LinuxLibgpioIF::readGpio: Unknown GPIOD ID " << gpioId << std::endl;
    return UNKNOWN_GPIO_ID;
  }
  if (GpiodRegularBase* regular = found->second.regular) {
    int level = gpioseam::seam().lineGetValue(regular->lineHandle);
    if (gpioState != nullptr) {
      *gpioState = level;
    }
    // Level 0 or 1 gives RESULT_OK. On -1 the caller's variable has already been set to -1, so the
    // result must be checked before the level is used.
    return level == -1 ? GPIO_READ_FAILED : RESULT_OK;
  }
  GpioCallback* callback = found->second.callback;
  if (callback == nullptr || callback->callback == nullptr) {
    return GPIO_INVALID_INSTANCE;
  }
  return callback->callback(gpioId, gpio::GpioOperation::READ, gpio::CALLBACK_READ_LEVEL,
                            callback->callbackArgs);
}
