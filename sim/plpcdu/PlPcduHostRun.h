#pragma once

#include <string>

#include "sim/sensors/Max1227Model.h"

namespace sim::plpcdu {

// Counts of a unit in good health, channel by channel (0 when the channel's part is off).
extern const uint16_t NOMINAL_COUNTS[Max1227Model::CHANNELS];

// Where the host run's converter takes its faults: "<root>/sim/plpcdu/faults".
std::string defaultFaultFile();

// Makes the model's channels follow the payload PCDU's lines of the board's simulated GPIO
// table: channels 0 and 1 the SSR line VBAT0, channels 2-11 their module's enable line. The
// fault file, read at every conversion while the program runs, may hold lines
// "channel<N>=<count>": channel N then reads that count instead of its nominal one while its
// part is on (an out-of-limit channel for the unit's limit checks).
void followBoardLines(Max1227Model& model, const std::string& faultFile = defaultFaultFile());

// The host run's converter on the main SPI bus, selected by "plpcdu_adc_chip_select" (low).
// False when the bus or the lines are missing.
bool attachToBoard();

}  // namespace sim::plpcdu
