#pragma once

// The two calls of the board vendor's boot library: which image runs (chip and copy, 0 or 1)
// and a reboot into a chosen image. The board links the vendor's library; the host installs
// its own side, which keeps the chip and copy in the run directory.
struct BootLibrarySeam {
  int (*getChipCopy)(int* chip, int* copy);  // 0 on success
  int (*bootCopy)(int chip, int copy);       // does not return when it succeeds
};

class BootLibrary {
 public:
  static int getChipCopy(int* chip, int* copy);
  static int bootCopy(int chip, int copy);
  // Passing nullptr restores the board's library.
  static void setSeam(const BootLibrarySeam* seam);
};
