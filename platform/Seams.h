#pragma once

namespace platform {

// Installs this profile's seams into the framework (clock, scheduling fallback, bind address)
// and the hardware layer (fixed paths, GPIO lines, SPI and I2C device files, the CAN bus).
// Start-up calls it before any object is built; on the board it leaves every default.
void installSeams();

}  // namespace platform
