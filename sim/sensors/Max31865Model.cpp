/*
 * Simulates the chip as a register file behind a chip select. selectChanged opens an access,
 * settling the fault and the power state for it; transfer then takes the address byte and moves
 * data bytes through readRegisterLocked and writeRegisterLocked. There is no conversion clock: a
 * measurement is worked out when the host reads the high RTD byte. The access state outlives a
 * single transfer, so one access may be split over several as long as the select stays active.
 * Methods ending in Locked expect the caller to hold the mutex.
 */
#include "sim/sensors/Max31865Model.h"

#include <algorithm>

#include "framework/core/objectmanager/ObjectManager.h"

namespace sim {

using namespace MAX31865;

Max31865Model::Max31865Model(double celsius) : code(codeFromCelsius(celsius)) {
  resetRegistersLocked();
}

void Max31865Model::attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                             platform::SimulatedSpiBus::SelectSense selected) {
  bus.attach(name, std::move(selected), this);
}

void Max31865Model::powerBy(PowerSwitchIF* powerSwitcher) {
  std::lock_guard<std::mutex> guard(lock);
  switcher = powerSwitcher;
}

void Max31865Model::powerBy(ObjectId id) {
  std::lock_guard<std::mutex> guard(lock);
  switcherId = id;
}

void Max31865Model::setTemperatureC(double celsius) { setCode(codeFromCelsius(celsius)); }

// The clamp keeps the code within what convertLocked can shift left by one in a 16-bit word.
void Max31865Model::setCode(uint16_t newCode) {
  std::lock_guard<std::mutex> guard(lock);
  code = std::min<uint16_t>(newCode, RTD_CODE_MAX);
}

void Max31865Model::setRtdFault(RtdFault fault) {
  std::lock_guard<std::mutex> guard(lock);
  rtdFault = fault;
}

void Max31865Model::setFaultSource(FaultSource source) {
  std::lock_guard<std::mutex> guard(lock);
  faultSource = std::move(source);
}

// Returns the stored byte without converting, so the RTD registers show the last conversion the
// host caused.
uint8_t Max31865Model::registerValue(uint8_t reg) const {
  std::lock_guard<std::mutex> guard(lock);
  return registers[reg & ADDRESS_MASK];
}

uint32_t Max31865Model::accesses() const {
  std::lock_guard<std::mutex> guard(lock);
  return accessCount;
}

uint32_t Max31865Model::configWrites() const {
  std::lock_guard<std::mutex> guard(lock);
  return configWriteCount;
}

bool Max31865Model::powered() const {
  std::lock_guard<std::mutex> guard(lock);
  return poweredLocked();
}

// With neither a switcher nor an id the chip counts as powered. With an id whose object is not
// found it counts as unpowered, and the lookup is repeated at the next call; a found switcher is
// kept, which is why the pointer is mutable.
bool Max31865Model::poweredLocked() const {
  if (switcher == nullptr && switcherId != 0xFFFFFFFF) {
    switcher = ObjectManager::singleton()->findObjectAs<PowerSwitchIF>(switcherId);
  }
  if (switcher == nullptr) return switcherId == 0xFFFFFFFF;
  return switcher->getSwitchState(POWER_SWITCH) == PowerSwitchIF::SWITCH_STATE_ON;
}

// The high threshold starts with all bits set and the low one at zero, the widest window. The
// zeroed configuration also means no conversion until the host writes it.
void Max31865Model::resetRegistersLocked() {
  std::fill(std::begin(registers), std::end(registers), 0);
  registers[HIGH_THRESHOLD_MSB_REGISTER] = 0xFF;
  registers[HIGH_THRESHOLD_LSB_REGISTER] = 0xFF;
}

void Max31865Model::selectChanged(bool selected) {
  // Outside the lock: the source may read files.
  FaultSource source;
  {
    std::lock_guard<std::mutex> guard(lock);
    source = faultSource;
  }
  // The source is asked only when an access starts; the fault it gives then holds until the next
  // one.
  const RtdFault fault = selected && source ? source() : RtdFault::NONE;
  std::lock_guard<std::mutex> guard(lock);
  if (!selected) {
    inAccess = false;
    return;
  }
  if (source) rtdFault = fault;
  const bool on = poweredLocked();
  // Power is sampled only here and in checkPower, so an outage that begins and ends between two
  // accesses goes unnoticed unless checkPower is called during it.
  if (!on) resetRegistersLocked();
  inAccess = on;
  addressPending = true;
  accessCount++;
}

void Max31865Model::checkPower() {
  std::lock_guard<std::mutex> guard(lock);
  if (!poweredLocked()) resetRegistersLocked();
}

// FAILING_BUS acts only through this answer; transfer itself does not look for it.
bool Max31865Model::failsTransfers() const {
  std::lock_guard<std::mutex> guard(lock);
  return rtdFault == RtdFault::FAILING_BUS;
}

uint8_t Max31865Model::noiseLocked() {
  noise = noise * 1664525u + 1013904223u;
  return static_cast<uint8_t>(noise >> 24);
}

void Max31865Model::convertLocked() {
  const uint8_t config = registers[CONFIG_REGISTER];
  // Without both bits the RTD registers keep their last values.
  if ((config & CONFIG_BIAS) == 0 || (config & CONFIG_AUTO_CONVERSION) == 0) return;
  const uint16_t high = rtdCode(registers[HIGH_THRESHOLD_MSB_REGISTER],
                                registers[HIGH_THRESHOLD_LSB_REGISTER]);
  const uint16_t low = rtdCode(registers[LOW_THRESHOLD_MSB_REGISTER],
                               registers[LOW_THRESHOLD_LSB_REGISTER]);
  // The fault status latches until a fault clear.
  if (code >= high) registers[FAULT_STATUS_REGISTER] |= FAULT_RTD_HIGH_THRESHOLD;
  if (code < low) registers[FAULT_STATUS_REGISTER] |= FAULT_RTD_LOW_THRESHOLD;
  // FAULT_BIT marks the result without latching a status bit, so it ends with the fault, while a
  // threshold fault stays until cleared.
  const bool fault = registers[FAULT_STATUS_REGISTER] != 0 || rtdFault == RtdFault::FAULT_BIT;
  // Example: code 0x2000 gives the word 0x4000, read as 0x40 and 0x00; with the fault bit in bit 0
  // the low byte becomes 0x01.
  const uint16_t word = static_cast<uint16_t>(code << 1 | (fault ? RTD_FAULT_BIT : 0));
  registers[RTD_MSB_REGISTER] = static_cast<uint8_t>(word >> 8);
  registers[RTD_LSB_REGISTER] = static_cast<uint8_t>(word & 0xFF);
}

uint8_t Max31865Model::readRegisterLocked(uint8_t reg) {
  // Converting only at the high byte keeps the pair consistent: the low byte read after it belongs
  // to the same conversion.
  if (reg == RTD_MSB_REGISTER) convertLocked();
  return registers[reg];
}

void Max31865Model::writeRegisterLocked(uint8_t reg, uint8_t value) {
  switch (reg) {
    case CONFIG_REGISTER:
      configWriteCount++;
      if ((value & CONFIG_FAULT_CLEAR) != 0) {
        registers[FAULT_STATUS_REGISTER] = 0;
        // The fault bit of the result already stored goes too; a code still outside the thresholds
        // sets it again at the next conversion.
        registers[RTD_LSB_REGISTER] &= static_cast<uint8_t>(~RTD_FAULT_BIT);
      }
      // Fault clear and one-shot clear themselves.
      registers[CONFIG_REGISTER] =
          static_cast<uint8_t>(value & ~(CONFIG_FAULT_CLEAR | CONFIG_ONE_SHOT));
      return;
    case HIGH_THRESHOLD_MSB_REGISTER:
    case HIGH_THRESHOLD_LSB_REGISTER:
    case LOW_THRESHOLD_MSB_REGISTER:
    case LOW_THRESHOLD_LSB_REGISTER:
      registers[reg] = value;
      return;
    default:
      // The RTD and fault status registers are read-only.
      return;
  }
}

void Max31865Model::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                             const platform::SpiBusSettings&) {
  bool reading = false;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Returning before the address byte is taken means that writes are lost as well, not just the
    // reply.
    if (!inAccess || rtdFault == RtdFault::SILENT) {
      std::fill(rx, rx + length, 0xFF);
      return;
    }
    for (size_t i = 0; i < length; i++) {
      // Example: a first byte of 0x83 has the write bit 7 set and address 3, so the following
      // bytes go to registers 3, 4 and so on.
      if (addressPending) {
        addressPending = false;
        writing = (tx[i] & WRITE_FLAG) != 0;
        address = tx[i] & ADDRESS_MASK;
        rx[i] = 0xFF;
      } else if (writing) {
        writeRegisterLocked(address, tx[i]);
        address = (address + 1) & ADDRESS_MASK;
        rx[i] = 0xFF;
      } else {
        reading = true;
        rx[i] = readRegisterLocked(address);
        address = (address + 1) & ADDRESS_MASK;
      }
      // Only the reply is spoilt; register writes and conversions have taken place.
      if (rtdFault == RtdFault::GARBAGE) rx[i] = noiseLocked();
    }
  }
  // Transfers that carry only an address or written data skip prepareReply. When it refuses, the
  // whole buffer reads 0xFF.
  if (reading && !prepareReply(rx, length)) std::fill(rx, rx + length, 0xFF);
}

}  // namespace sim
