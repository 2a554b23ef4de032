#include "platform/SimulatedCsDecoder.h"

#include <cstring>

#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"

namespace platform {

namespace {

int lineLevel(const char* lineName) {
  for (unsigned offset = 0; offset < BOARD_LINE_COUNT; offset++) {
    if (std::strcmp(BOARD_LINE_NAMES[offset], lineName) == 0) {
      return SimulatedGpioChips::instance().level(BOARD_GPIO_CHIP, offset);
    }
  }
  return -1;
}

struct Enables {
  int bit0;
  int bit1;
  int bit2;
};

bool enabled(CsDecoder decoder) {
  if (decoder == CsDecoder::WHEELS) return lineLevel("en_rw_cs") == 1;
  static constexpr Enables patterns[] = {{0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}};
  const Enables& want = patterns[static_cast<int>(decoder)];
  return lineLevel("spi_mux_bit_0") == want.bit0 && lineLevel("spi_mux_bit_1") == want.bit1 &&
         lineLevel("spi_mux_bit_2") == want.bit2;
}

}  // namespace

bool decoderOutputActive(CsDecoder decoder, unsigned address) {
  if (!enabled(decoder)) return false;
  unsigned current = 0;
  const char* bits[] = {"spi_mux_bit_3", "spi_mux_bit_4", "spi_mux_bit_5"};
  for (unsigned bit = 0; bit < 3; bit++) {
    int level = lineLevel(bits[bit]);
    if (level < 0) return false;
    current |= static_cast<unsigned>(level) << bit;
  }
  return current == address;
}

SimulatedSpiBus::SelectSense decoderOutput(CsDecoder decoder, unsigned address) {
  return [decoder, address] { return decoderOutputActive(decoder, address); };
}

}  // namespace platform
