/*
 * Lets a test thread change how a simulated chip answers while another thread serves its replies.
 * The fault and its delay are atomics that each reply reads afresh, so a change takes effect from
 * the next reply. The register bank puts its values and write permissions under one mutex, and an
 * address past the end reads 0 and ignores writes.
 */
#include "sim/framework/SimulatedDevice.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace sim {

void SimulatedDevice::setFault(Fault fault, uint32_t delayMs) {
  // The delay goes in first, so a reply that already sees LATE also finds its delay.
  currentDelayMs.store(delayMs);
  currentFault.store(fault);
}

bool SimulatedDevice::prepareReply(uint8_t* reply, size_t length) {
  replyCount++;
  switch (currentFault.load()) {
    case Fault::SILENT:
      return false;
    case Fault::CORRUPT:
      if (reply != nullptr && length > 0) reply[0] = static_cast<uint8_t>(~reply[0]);
      return true;
    case Fault::STUCK_LOW:
      if (reply != nullptr) std::fill(reply, reply + length, 0x00);
      return true;
    case Fault::LATE:
      std::this_thread::sleep_for(std::chrono::milliseconds(currentDelayMs.load()));
      return true;
    default:
      return true;
  }
}

uint8_t RegisterBank::read(size_t address) const {
  std::lock_guard<std::mutex> guard(lock);
  return address < values.size() ? values[address] : 0;
}

void RegisterBank::write(size_t address, uint8_t value) {
  std::lock_guard<std::mutex> guard(lock);
  if (address < values.size() && writable[address]) values[address] = value;
}

void RegisterBank::set(size_t address, uint8_t value) {
  std::lock_guard<std::mutex> guard(lock);
  if (address < values.size()) values[address] = value;
}

void RegisterBank::setReadOnly(size_t address, bool readOnly) {
  std::lock_guard<std::mutex> guard(lock);
  if (address < writable.size()) writable[address] = !readOnly;
}

}  // namespace sim
