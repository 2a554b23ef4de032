/*
 * Simulates the temperature sensor as a pointer register and a few 16-bit registers. write selects
 * a register and may store a value in it; read returns the selected one. The set temperature is
 * only the ambient value: convertLocked copies it into the temperature register, on a read in
 * continuous mode or on a one-shot start in shutdown mode. Writes and read lengths are logged for
 * inspection, and a single mutex guards the state.
 */
#include "sim/sensors/Tmp1075Model.h"

#include <chrono>
#include <thread>

#include "hal/devices/tmp1075.h"

namespace sim {

namespace {

// A full log keeps its oldest entries and ignores new ones, which bounds memory in long runs.
constexpr size_t MAX_KEPT = 4096;
constexpr uint8_t POINTER_MASK = 0x0F;
constexpr uint8_t LOW_LIMIT_REGISTER = 0x02;
constexpr uint8_t HIGH_LIMIT_REGISTER = 0x03;
constexpr uint8_t DEVICE_ID_REGISTER = 0x0F;
constexpr uint16_t DEVICE_ID = 0x7500;
// The configuration bits lie in the first data byte, the upper half of the 16-bit register, hence
// the shift.
constexpr uint16_t ONE_SHOT_BIT = static_cast<uint16_t>(TMP1075::CONFIG_ONE_SHOT) << 8;
constexpr uint16_t SHUTDOWN_BIT = static_cast<uint16_t>(TMP1075::CONFIG_SHUTDOWN) << 8;

}  // namespace

// Converting at once gives the temperature register a value before the first read; conversions
// therefore starts at 1.
Tmp1075Model::Tmp1075Model(float celsius) : ambientC(celsius) {
  std::lock_guard<std::mutex> guard(lock);
  convertLocked();
}

void Tmp1075Model::attachTo(platform::SimulatedI2cBus& bus, uint16_t address) {
  bus.attach(address, this);
}

void Tmp1075Model::setTemperatureC(float celsius) {
  std::lock_guard<std::mutex> guard(lock);
  ambientC = celsius;
}

void Tmp1075Model::setTmpFault(TmpFault fault) {
  std::lock_guard<std::mutex> guard(lock);
  tmpFault = fault;
}

void Tmp1075Model::setFaultSource(FaultSource source) {
  std::lock_guard<std::mutex> guard(lock);
  faultSource = std::move(source);
}

void Tmp1075Model::setLateMs(uint32_t ms) {
  std::lock_guard<std::mutex> guard(lock);
  lateMs = ms;
}

std::vector<std::vector<uint8_t>> Tmp1075Model::writes() const {
  std::lock_guard<std::mutex> guard(lock);
  return written;
}

std::vector<size_t> Tmp1075Model::reads() const {
  std::lock_guard<std::mutex> guard(lock);
  return readLengths;
}

uint32_t Tmp1075Model::conversions() const {
  std::lock_guard<std::mutex> guard(lock);
  return conversionCount;
}

uint16_t Tmp1075Model::temperatureRegister() const {
  std::lock_guard<std::mutex> guard(lock);
  return temperature;
}

// A fault set by setTmpFault wins over the source. The source runs with the lock held, so it must
// not call this model's locking methods.
Tmp1075Model::TmpFault Tmp1075Model::currentFaultLocked() const {
  if (tmpFault != TmpFault::NONE || !faultSource) return tmpFault;
  return faultSource();
}

void Tmp1075Model::convertLocked() {
  uint8_t msb = 0;
  uint8_t lsb = 0;
  TMP1075::registerBytes(ambientC, msb, lsb);
  temperature = static_cast<uint16_t>(msb << 8 | lsb);
  conversionCount++;
}

uint16_t Tmp1075Model::registerLocked(uint8_t reg) const {
  switch (reg) {
    case TMP1075::TEMPERATURE_REGISTER:
      return temperature;
    case TMP1075::CONFIGURATION_REGISTER:
      return config;
    case LOW_LIMIT_REGISTER:
      return lowLimit;
    case HIGH_LIMIT_REGISTER:
      return highLimit;
    case DEVICE_ID_REGISTER:
      return DEVICE_ID;
    default:
      return 0;
  }
}

ssize_t Tmp1075Model::write(const uint8_t* data, size_t length) {
  std::lock_guard<std::mutex> guard(lock);
  // No reply is prepared for a write, so the common silent fault has to be tested here. A refused
  // write is not logged.
  if (currentFaultLocked() == TmpFault::SILENT || fault() == Fault::SILENT) return -1;
  if (written.size() < MAX_KEPT) written.emplace_back(data, data + length);
  if (length == 0) return 0;
  pointer = data[0] & POINTER_MASK;
  // One byte only moves the pointer; with two, the lone value byte is dropped. Example: 02 4B 00
  // sets the low limit to 0x4B00.
  if (length < 3) return static_cast<ssize_t>(length);
  auto value = static_cast<uint16_t>(data[1] << 8 | data[2]);
  switch (pointer) {
    case TMP1075::CONFIGURATION_REGISTER:
      // The one-shot bit is never stored, so it reads back as 0. It starts a conversion only when
      // the same write also sets shutdown.
      config = static_cast<uint16_t>(value & ~ONE_SHOT_BIT);
      if ((value & ONE_SHOT_BIT) != 0 && (value & SHUTDOWN_BIT) != 0) convertLocked();
      break;
    case LOW_LIMIT_REGISTER:
      lowLimit = value;
      break;
    case HIGH_LIMIT_REGISTER:
      highLimit = value;
      break;
    // Writes to other registers are acknowledged but change nothing.
    default:
      break;
  }
  return static_cast<ssize_t>(length);
}

ssize_t Tmp1075Model::read(uint8_t* data, size_t length) {
  uint8_t reply[2] = {};
  // A register has two bytes, so a longer request still gets only two.
  size_t given = length < sizeof(reply) ? length : sizeof(reply);
  uint32_t delay = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    TmpFault now = currentFaultLocked();
    if (now == TmpFault::SILENT) return -1;
    if (readLengths.size() < MAX_KEPT) readLengths.push_back(length);
    if (pointer == TMP1075::TEMPERATURE_REGISTER && (config & SHUTDOWN_BIT) == 0) {
      convertLocked();
    }
    uint16_t value = registerLocked(pointer);
    reply[0] = static_cast<uint8_t>(value >> 8);
    reply[1] = static_cast<uint8_t>(value);
    if (now == TmpFault::GARBAGE) {
      for (uint8_t& byte : reply) {
        noise = noise * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(noise >> 16);
      }
    }
    // Two bytes become one, and one becomes none.
    if (now == TmpFault::SHORT && given > 0) given--;
    if (now == TmpFault::LATE) delay = lateMs;
  }
  // The wait comes after the lock is released, so other threads can use the model meanwhile.
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // The reply is built in a local buffer, so data stays untouched when the read fails.
  if (!prepareReply(reply, given)) return -1;
  for (size_t i = 0; i < given; i++) data[i] = reply[i];
  return static_cast<ssize_t>(given);
}

}  // namespace sim
