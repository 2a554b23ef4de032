#pragma once

#include "hal/linux/BootLibrary.h"

namespace platform {

// The host's side of the vendor boot library: the running chip and copy are those of the
// simulated board ("<root>/sim/board/boot", kept by the board tools); a reboot into an image
// makes it the running one there and counts the reboot.
const BootLibrarySeam& simulatedBootLibrary();

}  // namespace platform
