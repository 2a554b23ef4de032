#pragma once

#include <cstdint>

// The two configuration words of the telecommand decoder; their bits belong to the decoder's
// logic.
class PdecConfig {
 public:
  PdecConfig() = default;
  virtual ~PdecConfig() = default;

  // Word 0 or 1; any other number gives 0.
  uint32_t getConfigWord(uint8_t wordNo);

 private:
  static constexpr uint32_t CONFIG_WORDS[2] = {0x2274000A, 0x970F0100};
};
