#pragma once

#include "hal/linux/BootLibrary.h"

namespace platform {

// The host's side of the vendor boot library: the running chip and copy are those of the
// simulated board ("<root>/sim/board/boot", kept by the board tools); a reboot into an image
// is only recorded there and counted, and returns: booting the board ("ruza-boardtools boot")
// makes it the running one.
const BootLibrarySeam& simulatedBootLibrary();

}  // namespace platform
