/*
 * Simulates a battery pack on the I2C bus, where a command is written first and its reply read
 * afterwards. write() keeps the last command and takes over heater settings; read() builds the
 * reply from that command and the current state. The setters change this state under the same
 * lock, so a test can alter values between transfers.
 */
#include "sim/power/BpxBatterySimulator.h"

#include <algorithm>
#include <cstring>

#include "platform/SimulatedBoardLines.h"

namespace sim {

namespace {

// Room for the kept commands, most of them a few bytes long.
constexpr size_t KEPT_BYTES_EACH = 8;
constexpr size_t LONGEST_COMMAND = 64;

// Returns the position after the value, so that calls can be chained.
size_t putBig16(uint8_t* out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value >> 8);
  out[at + 1] = static_cast<uint8_t>(value);
  return at + 2;
}

size_t putBig32(uint8_t* out, size_t at, uint32_t value) {
  return putBig16(out, putBig16(out, at, static_cast<uint16_t>(value >> 16)),
                  static_cast<uint16_t>(value));
}

}  // namespace

BpxBatterySimulator::BpxBatterySimulator() {
  lastCommand.reserve(LONGEST_COMMAND);
  // Room is reserved up front, so recording short commands in write() does not normally allocate.
  writtenBytes.reserve(MAX_COMMANDS_KEPT * KEPT_BYTES_EACH);
  writtenEnds.reserve(MAX_COMMANDS_KEPT);
}

void BpxBatterySimulator::attachTo(platform::SimulatedI2cBus& bus) { bus.attach(ADDRESS, this); }

void BpxBatterySimulator::setHousekeeping(const Housekeeping& values) {
  std::lock_guard<std::mutex> guard(lock);
  hk = values;
}

void BpxBatterySimulator::setShortBy(size_t missing) {
  std::lock_guard<std::mutex> guard(lock);
  shortBy = missing;
}

void BpxBatterySimulator::setErrorByte(uint8_t error) {
  std::lock_guard<std::mutex> guard(lock);
  errorByte = error;
}

void BpxBatterySimulator::setPingEcho(uint8_t echo) {
  std::lock_guard<std::mutex> guard(lock);
  overridePing = true;
  pingEcho = echo;
}

void BpxBatterySimulator::clearPingEcho() {
  std::lock_guard<std::mutex> guard(lock);
  overridePing = false;
}

std::vector<std::vector<uint8_t>> BpxBatterySimulator::commands() const {
  std::lock_guard<std::mutex> guard(lock);
  std::vector<std::vector<uint8_t>> commands;
  // The commands lie end to end in one buffer, and each entry of writtenEnds closes one: ends of 2
  // and 6 give the bytes 0 to 1 and 2 to 5.
  size_t begin = 0;
  for (size_t end : writtenEnds) {
    commands.emplace_back(writtenBytes.begin() + static_cast<std::ptrdiff_t>(begin),
                          writtenBytes.begin() + static_cast<std::ptrdiff_t>(end));
    begin = end;
  }
  return commands;
}

ssize_t BpxBatterySimulator::write(const uint8_t* data, size_t length) {
  // A silent pack takes nothing in: the last command, the record and the heater settings stay as
  // they were.
  if (fault() == Fault::SILENT) return -1;
  std::lock_guard<std::mutex> guard(lock);
  lastCommand.assign(data, data + length);
  // When the record is full, later commands are still carried out and answered, just not recorded.
  if (writtenEnds.size() < MAX_COMMANDS_KEPT) {
    writtenBytes.insert(writtenBytes.end(), data, data + length);
    writtenEnds.push_back(writtenBytes.size());
  }
  // The pack takes its configuration from the set command.
  if (length == 4 && data[0] == 0x13) {
    heaterMode = data[1];
    // The limits are signed: a byte of 0xFB is kept as -5.
    heaterLow = static_cast<int8_t>(data[2]);
    heaterHigh = static_cast<int8_t>(data[3]);
  }
  return static_cast<ssize_t>(length);
}

// The caller holds the lock. Returns the reply's length, 0 when no command has been written yet.
size_t BpxBatterySimulator::replyTo(uint8_t (&reply)[MAX_REPLY]) const {
  const std::vector<uint8_t>& command = lastCommand;
  if (command.empty()) return 0;
  size_t at = 0;
  reply[at++] = command[0];
  reply[at++] = errorByte;
  switch (command[0]) {
    case 0x09:
      at = putBig16(reply, at, hk.chargeCurrent);
      at = putBig16(reply, at, hk.dischargeCurrent);
      at = putBig16(reply, at, hk.heaterCurrent);
      at = putBig16(reply, at, hk.voltage);
      for (int16_t t : hk.temperatures) at = putBig16(reply, at, static_cast<uint16_t>(t));
      at = putBig32(reply, at, hk.rebootCounter);
      reply[at++] = hk.bootcause;
      break;
    case 0x01:
      // Echoes the byte sent with the ping unless an override is set; a ping without a byte gets
      // 0.
      reply[at++] = overridePing ? pingEcho : (command.size() > 1 ? command[1] : 0);
      break;
    case 0x12:
      reply[at++] = heaterMode;
      reply[at++] = static_cast<uint8_t>(heaterLow);
      reply[at++] = static_cast<uint8_t>(heaterHigh);
      break;
    case 0x14:
    case 0x15:
      reply[at++] = 1;
      break;
    default:
      break;
  }
  return at;
}

ssize_t BpxBatterySimulator::read(uint8_t* data, size_t length) {
  uint8_t reply[MAX_REPLY];
  size_t size = 0;
  size_t missing = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    size = replyTo(reply);
    missing = shortBy;
  }
  // Works on the local copy after the lock is released. The command is not used up, so another
  // read gets a reply from its first byte again.
  if (!prepareReply(reply, size)) return -1;
  // Cut without going below zero: a ping reply of 3 bytes with 1 missing gives 2, with 5 missing
  // 0.
  size = size > missing ? size - missing : 0;
  size_t given = std::min(length, size);
  if (given > 0) std::memcpy(data, reply, given);
  return static_cast<ssize_t>(given);
}

bool attachBoardBattery() {
  // Never deleted here, so the bus can use the pack until the program ends.
  static auto* pack = new BpxBatterySimulator();
  static bool attached = false;
  if (attached) return true;
  platform::SimulatedI2cBus* bus =
      platform::SimulatedBuses::instance().addI2cBus(platform::I2C_DEVICE);
  if (bus == nullptr) return false;
  pack->attachTo(*bus);
  attached = true;
  return true;
}

}  // namespace sim
