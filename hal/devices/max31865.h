#pragma once

#include <cstddef>
#include <cstdint>

// The MAX31865 RTD-to-digital converter: its registers and the conversions that the RTD reader,
// the handlers, their tests and the converter's model share.
namespace MAX31865 {

// The first byte of an access addresses a register; bit 7 set makes it a write.
constexpr uint8_t WRITE_FLAG = 0x80;
constexpr uint8_t ADDRESS_MASK = 0x07;

constexpr uint8_t CONFIG_REGISTER = 0x00;
constexpr uint8_t RTD_MSB_REGISTER = 0x01;
constexpr uint8_t RTD_LSB_REGISTER = 0x02;
constexpr uint8_t HIGH_THRESHOLD_MSB_REGISTER = 0x03;
constexpr uint8_t HIGH_THRESHOLD_LSB_REGISTER = 0x04;
constexpr uint8_t LOW_THRESHOLD_MSB_REGISTER = 0x05;
constexpr uint8_t LOW_THRESHOLD_LSB_REGISTER = 0x06;
constexpr uint8_t FAULT_STATUS_REGISTER = 0x07;
constexpr size_t REGISTER_COUNT = 8;

// Configuration bits.
constexpr uint8_t CONFIG_BIAS = 0x80;
constexpr uint8_t CONFIG_AUTO_CONVERSION = 0x40;
constexpr uint8_t CONFIG_ONE_SHOT = 0x20;
constexpr uint8_t CONFIG_THREE_WIRE = 0x10;
constexpr uint8_t CONFIG_FAULT_DETECTION = 0x0C;
constexpr uint8_t CONFIG_FAULT_CLEAR = 0x02;
constexpr uint8_t CONFIG_50_HZ = 0x01;
// Bias on, automatic conversion, 2- or 4-wire, 60 Hz filter, no fault detection cycle.
constexpr uint8_t CONFIG_VALUE = CONFIG_BIAS | CONFIG_AUTO_CONVERSION;

// Fault status bits.
constexpr uint8_t FAULT_RTD_HIGH_THRESHOLD = 0x80;
constexpr uint8_t FAULT_RTD_LOW_THRESHOLD = 0x40;

// Bit 0 of the RTD LSB register: a fault was detected.
constexpr uint8_t RTD_FAULT_BIT = 0x01;
// The RTD code is 15 bits: the ratio of the RTD's resistance to the reference resistor.
constexpr uint16_t RTD_CODE_MAX = 0x7FFF;
constexpr double REFERENCE_OHM = 4020.0;

// The configuration byte that clears the fault status: one-shot and fault-detection bits
// cleared, the fault-status-clear bit set.
constexpr uint8_t faultClearConfig(uint8_t config) {
  return static_cast<uint8_t>((config & ~(CONFIG_ONE_SHOT | CONFIG_FAULT_DETECTION)) |
                              CONFIG_FAULT_CLEAR);
}

// The RTD register word (MSB, LSB) as its code and fault bit.
constexpr uint16_t rtdCode(uint8_t msb, uint8_t lsb) {
  return static_cast<uint16_t>(((msb << 8) | lsb) >> 1);
}
constexpr bool rtdFault(uint8_t lsb) { return (lsb & RTD_FAULT_BIT) != 0; }

// The handler's linear conversion: code / 32 - 256 degrees Celsius.
float temperatureC(uint16_t code);
// The nearest code of a temperature in that conversion, saturated (for models).
uint16_t codeFromCelsius(double celsius);
// The RTD's resistance in ohms.
double resistanceOhm(uint16_t code);

}  // namespace MAX31865
