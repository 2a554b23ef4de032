/*
 * Answers SPI transfers like an analog converter, one byte out for each byte in. transfer() feeds
 * each byte to clockByte(), which first takes the output from what earlier bytes started and only
 * then reads the new byte as a command. The countdowns are members, so a conversion can go on into
 * the next transfer.
 */
#include "sim/plpcdu/Max1227Model.h"

#include "hal/devices/max1227.h"

namespace sim {

namespace {
// Bit 7, the scan bits and the temperature bit: what tells a conversion byte.
constexpr uint8_t CONVERSION_MASK = 0x87;
// The temperature byte is followed by this many clocking bytes.
constexpr int TEMPERATURE_TAIL = static_cast<int>(max1227::TEMPERATURE_READ_LENGTH) - 1;
}  // namespace

Max1227Model::Max1227Model() {
  // Gives each channel a callable source from the start; setChannelSource() refuses empty ones, so
  // clockByte() can call without a check.
  for (auto& source : sources) source = [] { return uint16_t{0}; };
}

void Max1227Model::attachTo(platform::SimulatedSpiBus& bus, const std::string& name,
                            platform::SimulatedSpiBus::SelectSense selected) {
  bus.attach(name, std::move(selected), this);
}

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

uint32_t Max1227Model::setupWrites() const {
  std::lock_guard<std::mutex> guard(lock);
  return setups;
}

uint8_t Max1227Model::lastSetupByte() const {
  std::lock_guard<std::mutex> guard(lock);
  return setupByte;
}

uint8_t Max1227Model::clockByte(uint8_t in) {
  uint8_t out = 0x00;
  // The output is settled before the new byte is read, so a conversion byte may be sent while the
  // low byte of the one before is clocked out.
  if (pendingBytes == 2) {
    out = static_cast<uint8_t>(pendingCount >> 8);
  } else if (pendingBytes == 1) {
    out = static_cast<uint8_t>(pendingCount & 0xFF);
  }
  if (pendingBytes > 0) pendingBytes--;
  if (temperatureBytes > 0) {
    if (temperatureBytes == 2) out = static_cast<uint8_t>(temperatureCount >> 8);
    if (temperatureBytes == 1) out = static_cast<uint8_t>(temperatureCount & 0xFF);
    temperatureBytes--;
  }
  if (in == max1227::TEMPERATURE_READ) {
    temperatureBytes = TEMPERATURE_TAIL;
  } else if ((in & CONVERSION_MASK) == max1227::CONVERSION_BASE) {
    const size_t channel = (in >> 3) & 0x0F;
    // For 0x8E the channel is 1. Channels 12 to 15 read 0. The source runs under the lock, so it
    // must not call this model's setters or getters.
    pendingCount = channel < CHANNELS ? static_cast<uint16_t>(sources[channel]() & 0x0FFF) : 0;
    pendingBytes = 2;
  } else if ((in & 0xC0) == 0x40) {
    setups++;
    setupByte = in;
  }
  return out;
}

void Max1227Model::transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                            const platform::SpiBusSettings&) {
  {
    std::lock_guard<std::mutex> guard(lock);
    for (size_t i = 0; i < length; i++) {
      uint8_t out = clockByte(tx != nullptr ? tx[i] : 0x00);
      if (rx != nullptr) rx[i] = out;
    }
  }
  // The bytes have been clocked in by now, so commands take effect even when the reply is replaced
  // by 0xFF.
  if (rx != nullptr && !prepareReply(rx, length)) {
    for (size_t i = 0; i < length; i++) rx[i] = 0xFF;
  }
}

}  // namespace sim
