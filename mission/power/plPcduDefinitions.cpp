/*
 * Turns raw replies of the payload PCDU's ADC into counts, and counts into volts, milliamperes and
 * a temperature. decodeChannels checks the reply and extracts the counts, and processAdcCounts
 * then scales them without any further check. The functions keep no state.
 */
#include "mission/power/plPcduDefinitions.h"

#include "framework/core/serialize/ByteReader.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/devices/max1227.h"

namespace plpcdu {

namespace {
// Equals 6 * 2.5 / 4095, the same slope as channel 0: a full-scale count of 4095 gives 15 V.
constexpr float VOLTAGE_SCALE = 0.003663004f;
constexpr float ADC_FULL_SCALE = 4095.0f;
constexpr float REFERENCE_V = 2.5f;
constexpr float NEG_V_OFFSET = 3.3f;
constexpr float NEG_V_GAIN = 2.821168f;
}  // namespace

std::array<float, NUM_CHANNELS> processAdcCounts(const std::array<uint16_t, NUM_CHANNELS>& raw) {
  auto r = [&](size_t i) { return static_cast<float>(raw[i]); };
  std::array<float, NUM_CHANNELS> p{};
  p[U_CHANNEL_0] = r(0) * 6.0f / ADC_FULL_SCALE * REFERENCE_V;
  // The offset makes negative results possible: count 0 gives 3.3 - 3.3 * 2.821168, about -6.01 V,
  // and count 4095 about +1.04 V.
  p[U_NEG_V_FB] = NEG_V_OFFSET - (NEG_V_OFFSET - r(1) / ADC_FULL_SCALE * REFERENCE_V) * NEG_V_GAIN;
  // The factor yields amperes and 1000 makes them milliamperes; count 4095 gives about 3125 mA.
  p[I_HPA] = r(2) * 0.0007631258f * 1000.0f;
  p[U_HPA_DIV_6] = r(3) * VOLTAGE_SCALE;
  p[I_MPA] = r(4) * 0.00040700042f * 1000.0f;
  p[U_MPA_DIV_6] = r(5) * VOLTAGE_SCALE;
  p[I_TX] = r(6) * 0.00012210013f * 1000.0f;
  p[U_TX_DIV_6] = r(7) * VOLTAGE_SCALE;
  p[I_X8] = r(8) * 0.00040700042f * 1000.0f;
  p[U_X8_DIV_6] = r(9) * VOLTAGE_SCALE;
  p[I_DRO] = r(10) * 0.00002775003f * 1000.0f;
  p[U_DRO_DIV_6] = r(11) * VOLTAGE_SCALE;
  return p;
}

float decodeTemperature(const uint8_t* at) {
  // Bytes 0x01 and 0x2C give 300, and so do 0xF1 and 0x2C, because the upper four bits are
  // dropped.
  return adcRawToTemperature((static_cast<uint32_t>(at[0] & 0x0F) << 8) | at[1]);
}

ReturnCode decodeChannels(const uint8_t* reply, size_t length, bool withTemperature,
                          std::array<uint16_t, NUM_CHANNELS>& counts, float& temperature) {
  const size_t needed = withTemperature ? READ_CHANNELS_AND_TEMPERATURE_LENGTH
                                        : READ_CHANNELS_LENGTH;
  if (reply == nullptr || length < needed) {
    return DeviceHandlerBase::DEVICE_REPLY_INVALID;
  }
  // Bounded by the needed length, so extra bytes in a longer reply are ignored.
  ByteReader reader(reply, needed);
  // Byte 0 holds no count; channel 11 therefore ends at byte 24.
  reader.skip(1);
  std::array<uint16_t, NUM_CHANNELS> read{};
  for (uint16_t& count : read) {
    reader.readBig(count);
  }
  if (ReturnCode result = reader.status(); result != RESULT_OK) {
    return result;
  }
  // Assigned only after the status check, so a failed read leaves the caller's counts untouched.
  counts = read;
  if (withTemperature) {
    // Reads bytes 48 and 49 directly, which the 50-byte length check above covers.
    temperature = decodeTemperature(reply + TEMPERATURE_OFFSET_WITH_CHANNELS);
  }
  return RESULT_OK;
}

}  // namespace plpcdu
