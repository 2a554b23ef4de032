#pragma once

#include <string>

// The space link hardware of the host: the UIO devices of the telecommand decoder and the
// telemetry encoder as files under the run directory, and the GPIO lines the space link
// drives and reads in the simulated GPIO table.
namespace platform {

// "/dev/uio0" decoder registers (0x4000), "/dev/uio1" encoder windows (maps 0-3) and
// configuration (map 4), one page each, "/dev/uio2" decoder configuration memory (0x1000),
// "/dev/uio3" decoder frame memory (0x10000). Existing files keep their contents.
bool createSpaceLinkDevices();

// Names the encoder's busy and empty lines, "pdec_reset" and the four RS485 transceiver
// enables on a simulated chip "spacelink" (label "space_link"), unless a line of that name is
// in the table already. False when the chip cannot be added.
bool addSpaceLinkLines();

}  // namespace platform
