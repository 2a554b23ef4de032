#include "platform/SimulatedCsDecoder.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedGpio.h"

namespace platform {

namespace {

// The lines the decoders read, by name; their offsets are found once, since every line change
// on the board asks every decoder output again.
enum DecoderLine : unsigned { EN_RW_CS, MUX_0, MUX_1, MUX_2, MUX_3, MUX_4, MUX_5, LINE_COUNT };
constexpr const char* DECODER_LINE_NAMES[LINE_COUNT] = {
    "en_rw_cs",      "spi_mux_bit_0", "spi_mux_bit_1", "spi_mux_bit_2",
    "spi_mux_bit_3", "spi_mux_bit_4", "spi_mux_bit_5"};

// Every line change on the board asks every decoder output again, and an output reads up to six
// lines: each thread keeps the levels it read with the change count they were read at, and
// reads them again, all at once, only after a change.
struct DecoderLevels {
  uint64_t readAt = UINT64_MAX;
  std::array<int, LINE_COUNT> levels{};
};

int lineLevel(DecoderLine line) {
  static const auto offsets = [] {
    std::array<unsigned, LINE_COUNT> found{};
    for (unsigned line = 0; line < LINE_COUNT; line++) {
      // An offset no chip has reads as -1, as a missing line does.
      found[line] = UINT32_MAX;
      for (unsigned offset = 0; offset < BOARD_LINE_COUNT; offset++) {
        if (std::strcmp(BOARD_LINE_NAMES[offset], DECODER_LINE_NAMES[line]) == 0) {
          found[line] = offset;
          break;
        }
      }
    }
    return found;
  }();
  static const std::string chip(BOARD_GPIO_CHIP);
  thread_local DecoderLevels kept;
  SimulatedGpioChips& table = SimulatedGpioChips::instance();
  if (kept.readAt == UINT64_MAX || kept.readAt != table.levelChanges()) {
    kept.readAt = table.levels(chip, offsets.data(), LINE_COUNT, kept.levels.data());
  }
  return kept.levels[line];
}

struct Enables {
  int bit0;
  int bit1;
  int bit2;
};

bool enabled(CsDecoder decoder) {
  if (decoder == CsDecoder::WHEELS) return lineLevel(EN_RW_CS) == 1;
  static constexpr Enables patterns[] = {{0, 1, 0}, {0, 1, 1}, {1, 0, 0}, {1, 0, 1}};
  const Enables& want = patterns[static_cast<int>(decoder)];
  return lineLevel(MUX_0) == want.bit0 && lineLevel(MUX_1) == want.bit1 &&
         lineLevel(MUX_2) == want.bit2;
}

}  // namespace

bool decoderOutputActive(CsDecoder decoder, unsigned address) {
  if (!enabled(decoder)) return false;
  unsigned current = 0;
  constexpr DecoderLine bits[] = {MUX_3, MUX_4, MUX_5};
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
