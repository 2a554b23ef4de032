/*
 * Forwards the two boot calls to an atomically held table of functions, at first the one backed by
 * the weakly linked vendor library.
 */
#include "hal/linux/BootLibrary.h"

#include <atomic>

// The vendor's library, where the board links it.
extern "C" int xsc_boot_get_chip_copy(int* chip, int* copy) __attribute__((weak));
extern "C" int xsc_boot_copy(int chip, int copy) __attribute__((weak));

namespace {

int boardGetChipCopy(int* chip, int* copy) {
  // A weak function that nothing defines has a null address, so the program links without the
  // library and the call answers -1.
  return xsc_boot_get_chip_copy != nullptr ? xsc_boot_get_chip_copy(chip, copy) : -1;
}

int boardBootCopy(int chip, int copy) {
  return xsc_boot_copy != nullptr ? xsc_boot_copy(chip, copy) : -1;
}

const BootLibrarySeam BOARD_LIBRARY{boardGetChipCopy, boardBootCopy};
std::atomic<const BootLibrarySeam*> active{&BOARD_LIBRARY};

}  // namespace

int BootLibrary::getChipCopy(int* chip, int* copy) {
  return active.load()->getChipCopy(chip, copy);
}

int BootLibrary::bootCopy(int chip, int copy) { return active.load()->bootCopy(chip, copy); }

void BootLibrary::setSeam(const BootLibrarySeam* seam) {
  // Only the pointer is kept, so the table must outlive its use.
  active.store(seam != nullptr ? seam : &BOARD_LIBRARY);
}
