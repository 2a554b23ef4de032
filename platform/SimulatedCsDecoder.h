#pragma once

#include "platform/SimulatedBuses.h"

// The board's chip-select decoders as hardware: which output is active follows from the seven
// decoder lines of the simulated GPIO table alone. Four decoders on the main bus share the
// enables SPI_MUX_BIT_0-2 (each has its own pattern) and the wheel decoder has EN_RW_CS; all
// five share the address SPI_MUX_BIT_3-5 (bit 0 to 2).
namespace platform {

enum class CsDecoder {
  RTD_0_TO_7,   // enables 0 1 0; output 7 - n selects RTD n
  RTD_8_TO_15,  // enables 0 1 1; output 15 - n selects RTD n
  SUS_0_TO_5,   // enables 1 0 0; output n selects sun sensor n
  SUS_6_TO_11,  // enables 1 0 1; output n - 6 selects sun sensor n
  WHEELS,       // EN_RW_CS high; output n - 1 selects wheel n
};

// Whether the decoder's output at `address` is active now.
bool decoderOutputActive(CsDecoder decoder, unsigned address);
// The same as the select sense of a device on a simulated SPI bus.
SimulatedSpiBus::SelectSense decoderOutput(CsDecoder decoder, unsigned address);

}  // namespace platform
