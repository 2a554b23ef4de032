#include "sim/power/BpxBatterySimulator.h"

#include <algorithm>
#include <cstring>

#include "platform/SimulatedBoardLines.h"

namespace sim {

namespace {

constexpr size_t MAX_COMMANDS_KEPT = 4096;

void putBig16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void putBig32(std::vector<uint8_t>& out, uint32_t value) {
  putBig16(out, static_cast<uint16_t>(value >> 16));
  putBig16(out, static_cast<uint16_t>(value));
}

}  // namespace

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
  return written;
}

ssize_t BpxBatterySimulator::write(const uint8_t* data, size_t length) {
  if (fault() == Fault::SILENT) return -1;
  std::lock_guard<std::mutex> guard(lock);
  lastCommand.assign(data, data + length);
  if (written.size() < MAX_COMMANDS_KEPT) written.push_back(lastCommand);
  // The pack takes its configuration from the set command.
  if (length == 4 && data[0] == 0x13) {
    heaterMode = data[1];
    heaterLow = static_cast<int8_t>(data[2]);
    heaterHigh = static_cast<int8_t>(data[3]);
  }
  return static_cast<ssize_t>(length);
}

std::vector<uint8_t> BpxBatterySimulator::replyTo(const std::vector<uint8_t>& command) const {
  std::vector<uint8_t> reply;
  if (command.empty()) return reply;
  // Every reply fits: one allocation per exchange, not one per doubling.
  reply.reserve(64);
  reply.push_back(command[0]);
  reply.push_back(errorByte);
  switch (command[0]) {
    case 0x09:
      putBig16(reply, hk.chargeCurrent);
      putBig16(reply, hk.dischargeCurrent);
      putBig16(reply, hk.heaterCurrent);
      putBig16(reply, hk.voltage);
      for (int16_t t : hk.temperatures) putBig16(reply, static_cast<uint16_t>(t));
      putBig32(reply, hk.rebootCounter);
      reply.push_back(hk.bootcause);
      break;
    case 0x01:
      reply.push_back(overridePing ? pingEcho : (command.size() > 1 ? command[1] : 0));
      break;
    case 0x12:
      reply.push_back(heaterMode);
      reply.push_back(static_cast<uint8_t>(heaterLow));
      reply.push_back(static_cast<uint8_t>(heaterHigh));
      break;
    case 0x14:
    case 0x15:
      reply.push_back(1);
      break;
    default:
      break;
  }
  return reply;
}

ssize_t BpxBatterySimulator::read(uint8_t* data, size_t length) {
  std::vector<uint8_t> reply;
  size_t missing = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    reply = replyTo(lastCommand);
    missing = shortBy;
  }
  if (!prepareReply(reply.data(), reply.size())) return -1;
  reply.resize(reply.size() > missing ? reply.size() - missing : 0);
  size_t given = std::min(length, reply.size());
  if (given > 0) std::memcpy(data, reply.data(), given);
  return static_cast<ssize_t>(given);
}

bool attachBoardBattery() {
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
