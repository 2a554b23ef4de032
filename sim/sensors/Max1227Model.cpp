/*
 * Simulates the converter one SPI byte at a time. transfer asks the power and fault sources, loads
 * what the previous transfer converted into the FIFO, then passes the bytes sent to clockByte.
 * clockByte first picks the byte to shift out from the state left by earlier bytes and only then
 * decodes the incoming one, so an answer always trails its command. Scan results gather in
 * converting and become readable one transfer later. One mutex guards this state; clockByte and
 * the methods ending in Locked expect the caller to hold it.
 */
#include "sim/sensors/Max1227Model.h"

#include <algorithm>

#include "hal/devices/max1227.h"

namespace sim {

namespace {
// Bit 7, the scan bits and the temperature bit: what tells an externally clocked conversion.
constexpr uint8_t CONVERSION_MASK = 0x87;
// The temperature byte is followed by this many clocking bytes.
constexpr int TEMPERATURE_TAIL = static_cast<int>(max1227::TEMPERATURE_READ_LENGTH) - 1;
// Setup register 01xxxxxx, clock mode in bits 5-4; 10: conversions timed by the chip itself.
constexpr uint8_t SETUP_MASK = 0xC0;
constexpr uint8_t SETUP_TAG = 0x40;
constexpr uint8_t CLOCK_MODE_MASK = 0x30;
constexpr uint8_t CLOCK_MODE_INTERNAL = 0x20;
// Reset register 0001xxxx; bit 3 set: the FIFO only.
constexpr uint8_t RESET_MASK = 0xF0;
constexpr uint8_t RESET_TAG = 0x10;
constexpr uint8_t RESET_FIFO_ONLY = 0x08;
// A conversion byte with scan bits 00: channels 0 to N.
constexpr uint8_t SCAN_MASK = 0x86;
constexpr uint8_t SCAN_FROM_ZERO = 0x80;
// The bytes a host clocks a read-out with.
constexpr uint8_t READ_OUT_LOW = 0x00;
constexpr uint8_t READ_OUT_HIGH = 0xFF;

struct FaultName {
  const char* name;
  Max1227Model::ConverterFault fault;
};
constexpr FaultName FAULT_NAMES[] = {
    {"none", Max1227Model::ConverterFault::NONE},
    {"silent", Max1227Model::ConverterFault::SILENT},
    {"early", Max1227Model::ConverterFault::EARLY},
    {"setupignored", Max1227Model::ConverterFault::SETUP_IGNORED},
    {"garbage", Max1227Model::ConverterFault::GARBAGE},
};
}  // namespace

// The match is exact and case-sensitive; fault keeps its old value when the text is unknown.
bool Max1227Model::parseFault(const std::string& text, ConverterFault& fault) {
  for (const FaultName& known : FAULT_NAMES) {
    if (text == known.name) {
      fault = known.fault;
      return true;
    }
  }
  return false;
}

// Gives the slots a source that reads 0. As setChannelSource refuses an empty function, a
// conversion can call a slot without checking it.
Max1227Model::Max1227Model() {
  for (auto& source : sources) source = [] { return uint16_t{0}; };
}

void Max1227Model::attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                            platform::SimulatedSpiBus::SelectSense selected) {
  bus.attach(name, std::move(selected), this);
}

// The source is later called with the lock held, so it must not call the locking methods of this
// model: the mutex is not recursive.
void Max1227Model::setChannelSource(size_t channel, CountSource source) {
  if (channel >= CHANNELS || !source) return;
  std::lock_guard<std::mutex> guard(lock);
  sources[channel] = std::move(source);
}

void Max1227Model::setChannelCount(size_t channel, uint16_t count) {
  setChannelSource(channel, [count] { return count; });
}

void Max1227Model::setTemperatureCount(uint16_t count) {
  std::lock_guard<std::mutex> guard(lock);
  temperatureCount = count & 0x0FFF;
}

void Max1227Model::setTemperatureWord(uint16_t word) {
  std::lock_guard<std::mutex> guard(lock);
  temperatureCount = word;
}

void Max1227Model::setPowerSource(PowerSource source) {
  std::lock_guard<std::mutex> guard(lock);
  powered = std::move(source);
}

void Max1227Model::setConverterFault(ConverterFault fault) {
  std::lock_guard<std::mutex> guard(lock);
  converterFault = fault;
}

void Max1227Model::setFaultSource(FaultSource source) {
  std::lock_guard<std::mutex> guard(lock);
  faultSource = std::move(source);
}

uint32_t Max1227Model::setupWrites() const {
  std::lock_guard<std::mutex> guard(lock);
  return setups;
}

uint8_t Max1227Model::lastSetupByte() const {
  std::lock_guard<std::mutex> guard(lock);
  return setupByte;
}

uint32_t Max1227Model::conversions() const {
  std::lock_guard<std::mutex> guard(lock);
  return conversionCount;
}

// Unread FIFO bytes count in pairs, so a half-read result no longer counts: after 1 of 26 bytes,
// 25 / 2 gives 12.
size_t Max1227Model::resultsWaiting() const {
  std::lock_guard<std::mutex> guard(lock);
  return (fifo.size() - fifoRead) / 2 + converting.size();
}

// setupByte and the counters stay, so lastSetupByte still reports the last accepted setup after a
// reset or a power loss.
void Max1227Model::forgetLocked() {
  internalClock = false;
  converting.clear();
  fifo.clear();
  fifoRead = 0;
  pendingBytes = 0;
  temperatureBytes = 0;
}

// A linear congruential generator: the fixed seed makes the noise repeat from run to run, and the
// top byte is taken because the low bits of such a generator have the shortest periods.
uint8_t Max1227Model::noiseLocked() {
  noise = noise * 1664525u + 1013904223u;
  return static_cast<uint8_t>(noise >> 24);
}

// Example: 0xD9 has bit 0 set and (0xD9 >> 3) & 0x0F = 11, so it yields the temperature and
// channels 0 to 11: 13 results, 26 FIFO bytes. Channel fields 12 to 15 also stop at 11. A second
// scan within one transfer replaces the first.
void Max1227Model::startScanLocked(uint8_t conversionByte) {
  conversionCount++;
  converting.clear();
  // The scan is counted, but leaves nothing for the next transfer to load.
  if (converterFault == ConverterFault::EARLY) return;
  if ((conversionByte & 0x01) != 0) converting.push_back(temperatureCount);
  const size_t last = std::min<size_t>((conversionByte >> 3) & 0x0F, CHANNELS - 1);
  for (size_t channel = 0; channel <= last; channel++) {
    converting.push_back(static_cast<uint16_t>(sources[channel]() & 0x0FFF));
  }
}

// Example: 0x96 is 0x86 | 2 << 3, so it samples channel 2; a count of 0x0ABC then leaves as 0x0A
// and 0xBC on the next two calls.
uint8_t Max1227Model::clockByte(uint8_t in) {
  uint8_t out = 0x00;
  if (pendingBytes == 2) {
    out = static_cast<uint8_t>(pendingCount >> 8);
  } else if (pendingBytes == 1) {
    out = static_cast<uint8_t>(pendingCount & 0xFF);
  }
  if (pendingBytes > 0) pendingBytes--;
  // Later steps overwrite out: the temperature wins over a pending channel count, and an unread
  // FIFO wins over both. The counters run down all the same.
  if (temperatureBytes > 0) {
    if (temperatureBytes == 2) out = static_cast<uint8_t>(temperatureCount >> 8);
    if (temperatureBytes == 1) out = static_cast<uint8_t>(temperatureCount & 0xFF);
    temperatureBytes--;
  }
  // A read-out of the FIFO: what the host clocks it with is no command.
  if (fifoRead < fifo.size()) {
    out = fifo[fifoRead++];
    if (in == READ_OUT_LOW || in == READ_OUT_HIGH) return out;
  }
  if (in == max1227::TEMPERATURE_READ) {
    temperatureBytes = TEMPERATURE_TAIL;
  } else if ((in & CONVERSION_MASK) == max1227::CONVERSION_BASE) {
    const size_t channel = (in >> 3) & 0x0F;
    // The count is latched here, whereas the temperature is looked up only while it is clocked
    // out. A channel field above 11 answers with two zero bytes.
    pendingCount = channel < CHANNELS ? static_cast<uint16_t>(sources[channel]() & 0x0FFF) : 0;
    pendingBytes = 2;
  } else if ((in & SCAN_MASK) == SCAN_FROM_ZERO) {
    if (internalClock) startScanLocked(in);
  } else if ((in & SETUP_MASK) == SETUP_TAG) {
    if (converterFault != ConverterFault::SETUP_IGNORED) {
      setups++;
      setupByte = in;
      internalClock = (in & CLOCK_MODE_MASK) == CLOCK_MODE_INTERNAL;
    }
  } else if ((in & RESET_MASK) == RESET_TAG) {
    const bool keepSetup = (in & RESET_FIFO_ONLY) != 0;
    // forgetLocked also drops the clock mode, so it is saved first and put back when only the FIFO
    // is to be emptied.
    const bool clock = internalClock;
    forgetLocked();
    if (keepSetup) internalClock = clock;
  }
  return out;
}

void Max1227Model::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                            const platform::SpiBusSettings&) {
  FaultSource source;
  PowerSource power;
  {
    std::lock_guard<std::mutex> guard(lock);
    source = faultSource;
    power = powered;
  }
  // Outside the lock: the sources may read files and switch states.
  const bool on = !power || power();
  const ConverterFault fault = source ? source() : ConverterFault::NONE;
  bool answers = true;
  {
    std::lock_guard<std::mutex> guard(lock);
    // With a source attached, its answer replaces whatever setConverterFault stored; without one
    // the stored fault stays.
    if (source) converterFault = fault;
    if (!on) {
      forgetLocked();
      answers = false;
    } else {
      // What the last transfer converted is ready now.
      if (!converting.empty()) {
        // Unread results of an earlier scan are dropped here, so the read-out starts at the first
        // result of the latest one.
        fifo.clear();
        fifoRead = 0;
        for (uint16_t result : converting) {
          fifo.push_back(static_cast<uint8_t>(result >> 8));
          fifo.push_back(static_cast<uint8_t>(result & 0xFF));
        }
        converting.clear();
      }
      for (size_t i = 0; i < length; i++) {
        uint8_t out = clockByte(tx != nullptr ? tx[i] : 0x00);
        // clockByte has already run, so commands take effect even while the reply is noise or, for
        // SILENT, replaced below.
        if (converterFault == ConverterFault::GARBAGE) out = noiseLocked();
        if (rx != nullptr) rx[i] = out;
      }
      answers = converterFault != ConverterFault::SILENT;
    }
  }
  if (rx != nullptr && (!answers || !prepareReply(rx, length))) {
    std::fill(rx, rx + length, 0xFF);
  }
}

}  // namespace sim
