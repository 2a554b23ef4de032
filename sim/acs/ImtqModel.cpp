/*
 * Simulates a magnetorquer on the simulated I2C bus: write() stores a command and applies its
 * effect, and the next read() builds the reply to that stored command, so a read depends on the
 * write before it. Faults, from setFaults() or from a source asked anew during transfers, can
 * refuse a transfer or spoil the reply. The lock guards the model's state; the field and fault
 * sources run while it is held and must not call back into the model. attachImtq() creates one
 * model per process, tied to a power switch and a fault file.
 */
#include "sim/acs/ImtqModel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/power/PowerSwitchIF.h"
#include "platform/HostSettings.h"
#include "platform/SimulatedBoardLines.h"

namespace sim {

namespace {

// commands() keeps the first 4096; later ones still take effect but are not listed.
constexpr size_t MAX_COMMANDS_KEPT = 4096;
constexpr uint8_t WRONG_ECHO = 0x99;
constexpr size_t BLOCK = 40;

void putLittle16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void putLittle32(std::vector<uint8_t>& out, uint32_t value) {
  putLittle16(out, static_cast<uint16_t>(value));
  putLittle16(out, static_cast<uint16_t>(value >> 16));
}

bool parseNumber(const std::string& text, unsigned long& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 takes decimal, hex and octal: 0x10 is 16 and 010 is 8. The end check rejects trailing
  // text such as 12ab.
  value = std::strtoul(text.c_str(), &end, 0);
  return end != nullptr && *end == '\0';
}

bool parseOne(const std::string& item, ImtqFaults& faults) {
  const size_t equals = item.find('=');
  const std::string name = item.substr(0, equals);
  const std::string value = equals == std::string::npos ? "" : item.substr(equals + 1);
  unsigned long number = 0;
  if (name == "none" && value.empty()) {
    // Clears what earlier items set, so nack,none,echo leaves just echo.
    faults = ImtqFaults{};
  } else if (name == "nack" && value.empty()) {
    faults.nack = true;
  } else if (name == "echo" && value.empty()) {
    faults.wrongEcho = true;
  } else if (name == "garbage" && value.empty()) {
    faults.garbage = true;
  } else if (name == "short" && parseNumber(value, number) && number < 256) {
    faults.shortBy = number;
  } else if (name == "status" && parseNumber(value, number) && number < 256) {
    faults.status = static_cast<uint8_t>(number);
  } else if (name == "selftest-error" && parseNumber(value, number) && number < 256) {
    faults.selfTestError = static_cast<uint8_t>(number);
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool parseImtqFaults(const std::string& text, ImtqFaults& faults) {
  std::string items = text;
  std::replace(items.begin(), items.end(), '\n', ',');
  std::stringstream stream(items);
  std::string item;
  bool understood = true;
  while (std::getline(stream, item, ',')) {
    item.erase(std::remove_if(item.begin(), item.end(), [](char c) { return c == ' ' || c == '\r'; }),
               item.end());
    if (item.empty()) continue;
    // parseOne() stands first so that it runs even after an item was not understood; with the
    // operands swapped, later faults would be skipped.
    understood = parseOne(item, faults) && understood;
  }
  return understood;
}

ImtqModel::ImtqModel(Sense powered) : powered(std::move(powered)) {
  fieldSource = [] { return Field{}; };
}

void ImtqModel::attachTo(platform::SimulatedI2cBus& bus) { bus.attach(ADDRESS, this); }

void ImtqModel::setFaults(const ImtqFaults& newFaults) {
  std::lock_guard<std::mutex> guard(lock);
  faults = newFaults;
  // A source left in place would override the fixed faults.
  faultSource = nullptr;
}

void ImtqModel::setFaultSource(std::function<ImtqFaults()> source) {
  std::lock_guard<std::mutex> guard(lock);
  faultSource = std::move(source);
}

void ImtqModel::setHousekeeping(const Housekeeping& values) {
  std::lock_guard<std::mutex> guard(lock);
  hk = values;
}

void ImtqModel::setFieldSource(std::function<Field()> source) {
  std::lock_guard<std::mutex> guard(lock);
  fieldSource = std::move(source);
}

void ImtqModel::setCommandedDipole(uint16_t x, uint16_t y, uint16_t z) {
  std::lock_guard<std::mutex> guard(lock);
  dipole[0] = x;
  dipole[1] = y;
  dipole[2] = z;
}

void ImtqModel::setSelfTestResult(uint8_t axis, const std::array<uint8_t, RESULT_SIZE>& result) {
  if (axis < 1 || axis > 6) return;
  std::lock_guard<std::mutex> guard(lock);
  // Axes 1 to 6 use slots 0 to 5. From now on this result replaces the generated one for the axis,
  // and the self-test error fault no longer shows in it.
  results[axis - 1] = result;
  customResult[axis - 1] = true;
}

std::array<uint8_t, ImtqModel::RESULT_SIZE> ImtqModel::generatedResult(uint8_t axis,
                                                                        uint8_t axisError) const {
  std::array<uint8_t, RESULT_SIZE> result{};
  const Field field = fieldSource ? fieldSource() : Field{};
  // Three blocks start at bytes 0, 40 and 80. The middle one carries the tested axis and its
  // error; the first and last have steps 0 and 7.
  const uint8_t steps[3] = {0, axis, 7};
  for (size_t b = 0; b < 3; b++) {
    std::vector<uint8_t> block{0x47, 0x00, b == 1 ? axisError : uint8_t{0}, steps[b]};
    for (int32_t v : field.raw) putLittle32(block, static_cast<uint32_t>(v));
    for (int32_t v : field.calibrated) putLittle32(block, static_cast<uint32_t>(v));
    for (int16_t v : hk.coilCurrent) putLittle16(block, static_cast<uint16_t>(v));
    for (int16_t v : hk.coilTemperature) putLittle16(block, static_cast<uint16_t>(v));
    std::copy(block.begin(), block.end(), result.begin() + static_cast<long>(b * BLOCK));
  }
  return result;
}

std::vector<std::vector<uint8_t>> ImtqModel::commands() const {
  std::lock_guard<std::mutex> guard(lock);
  return written;
}

ImtqFaults ImtqModel::currentFaults() const { return faultSource ? faultSource() : faults; }

ssize_t ImtqModel::write(const uint8_t* data, size_t length) {
  if (!powered() || fault() == Fault::SILENT) return -1;
  std::lock_guard<std::mutex> guard(lock);
  if (currentFaults().nack) return -1;
  // Kept for read(); an empty write clears it, and replyTo() then has nothing to answer.
  lastCommand.assign(data, data + length);
  if (written.size() < MAX_COMMANDS_KEPT) written.push_back(lastCommand);
  if (length == 0) return 0;
  switch (data[0]) {
    case 0x04:
      // Sampled once here, so that 0x42 and 0x43 later report the same instant.
      measured = fieldSource ? fieldSource() : Field{};
      break;
    case 0x06:
      // Takes complete little-endian pairs only: 7 bytes set three axes, 5 bytes set two and leave
      // the third as it was.
      for (size_t k = 0; k < 3 && 2 * k + 2 < length; k++) {
        dipole[k] = static_cast<uint16_t>(data[1 + 2 * k] | (data[2 + 2 * k] << 8));
      }
      break;
    case 0x08:
      // Other axes are ignored and the former one stays; replyTo() indexes its tables with
      // testedAxis - 1.
      if (length > 1 && data[1] >= 1 && data[1] <= 6) testedAxis = data[1];
      break;
    default:
      break;
  }
  return static_cast<ssize_t>(length);
}

std::vector<uint8_t> ImtqModel::replyTo(const std::vector<uint8_t>& command,
                                        const ImtqFaults& active) {
  std::vector<uint8_t> reply;
  if (command.empty()) return reply;
  const uint8_t status = active.status;
  reply.push_back(command[0]);
  reply.push_back(status);
  switch (command[0]) {
    case 0x4A:
      putLittle16(reply, hk.digitalVoltageMv);
      putLittle16(reply, hk.analogVoltageMv);
      putLittle16(reply, hk.digitalCurrent);
      putLittle16(reply, hk.analogCurrent);
      for (int16_t v : hk.coilCurrent) putLittle16(reply, static_cast<uint16_t>(v));
      for (int16_t v : hk.coilTemperature) putLittle16(reply, static_cast<uint16_t>(v));
      putLittle16(reply, static_cast<uint16_t>(hk.mcuTemperature));
      break;
    case 0x42:
    case 0x43: {
      const int32_t* values = command[0] == 0x42 ? measured.raw : measured.calibrated;
      for (size_t k = 0; k < 3; k++) putLittle32(reply, static_cast<uint32_t>(values[k]));
      reply.push_back(measured.actuationStatus);
      break;
    }
    case 0x46:
      for (uint16_t v : dipole) putLittle16(reply, v);
      break;
    case 0x47: {
      const auto result = customResult[testedAxis - 1]
                              ? results[testedAxis - 1]
                              : generatedResult(testedAxis, active.selfTestError);
      // Replaces the two bytes pushed above, as a result brings its own echo and status; the
      // status fault is then merged into the second byte.
      reply.assign(result.begin(), result.end());
      reply[1] = static_cast<uint8_t>(reply[1] | status);
      break;
    }
    default:
      // 0x04, 0x06, 0x08: the status alone.
      break;
  }
  if (active.wrongEcho) reply[0] = WRONG_ECHO;
  if (active.garbage) {
    // Overwrites the echo as well, so it hides a wrong echo. The pattern is fixed: 0xA5 for byte
    // 0, 0x80 for byte 1.
    for (size_t k = 0; k < reply.size(); k++) reply[k] = static_cast<uint8_t>(0xA5 ^ (k * 37));
  }
  // An 8-byte dipole reply with short=3 leaves 5 bytes; cutting 8 or more leaves none.
  reply.resize(reply.size() > active.shortBy ? reply.size() - active.shortBy : 0);
  return reply;
}

ssize_t ImtqModel::read(uint8_t* data, size_t length) {
  if (!powered()) return -1;
  std::vector<uint8_t> reply;
  bool shortened = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    const ImtqFaults active = currentFaults();
    if (active.nack) return -1;
    reply = replyTo(lastCommand, active);
    shortened = active.shortBy > 0;
  }
  if (!prepareReply(reply.data(), reply.size())) return -1;
  // A reply read beyond its end gives the idle bus level; a shortened one ends early.
  std::memset(data, 0xFF, length);
  const size_t given = std::min(length, reply.size());
  if (given > 0) std::memcpy(data, reply.data(), given);
  // A shortened reply reports its real length; otherwise the read counts as complete, with 0xFF
  // after the reply's end.
  return static_cast<ssize_t>(shortened ? given : length);
}

namespace acs {

namespace {

constexpr uint8_t IMTQ_SWITCH = 3;

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

bool attachImtq(ObjectId switcherId, std::string& error) {
  static ImtqModel* model = nullptr;
  // A second call succeeds without attaching again and ignores its arguments; after a failure the
  // pointer is still null, so a retry is possible.
  if (model != nullptr) return true;
  platform::SimulatedI2cBus* bus =
      platform::SimulatedBuses::instance().addI2cBus(platform::I2C_DEVICE);
  if (bus == nullptr) {
    error = "no I2C bus";
    return false;
  }
  const char* env = std::getenv("RUZA_SIM_IMTQ");
  ImtqFaults setting;
  if (env != nullptr && !parseImtqFaults(env, setting)) {
    warningStream << "Magnetorquer simulator: RUZA_SIM_IMTQ not fully understood: " << env
                  << std::endl;
  }
  const std::string faultFile = platform::resolvePath("/sim/imtq/faults");
  model = new ImtqModel([switcherId] {
    // Looked up whenever power is checked; while the switcher is missing, the device counts as
    // unpowered.
    auto* switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
    return switcher != nullptr &&
           switcher->getSwitchState(IMTQ_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
  });
  model->setFaultSource([setting, faultFile] {
    const std::string text = fileText(faultFile);
    ImtqFaults fromFile;
    // The file is read again for each use, so faults can change at run time. When usable it
    // replaces the environment setting as a whole: a file with none switches those faults off. A
    // missing, blank or partly understood file falls back to the setting.
    if (text.find_first_not_of(" \n\r,") != std::string::npos && parseImtqFaults(text, fromFile)) {
      return fromFile;
    }
    return setting;
  });
  model->attachTo(*bus);
  return true;
}

}  // namespace acs

}  // namespace sim
