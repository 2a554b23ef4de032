#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/core/returnvalues/ReturnCode.h"

// The command of a register-level SPI chip: one full-duplex transfer, the address byte first.
// A command that does not fit leaves the previous one and answers INVALID_COMMAND_LENGTH.
class RegisterCommand {
 public:
  static constexpr size_t CAPACITY = 16;

  // The address byte, then length - 1 zeros that clock the registers out.
  ReturnCode read(uint8_t addressByte, size_t length);
  ReturnCode write(uint8_t addressByte, std::span<const uint8_t> values);
  // The address byte, then 16-bit values most significant byte first.
  ReturnCode writeBig16(uint8_t addressByte, std::span<const uint16_t> values);

  const uint8_t* data() const { return bytes.data(); }
  size_t size() const { return length; }

 private:
  std::array<uint8_t, CAPACITY> bytes{};
  size_t length = 0;
};
