#pragma once

#include <cstddef>

struct gpiod_chip;
struct gpiod_line;

// The libgpiod (version 1) calls the GPIO interface makes, with libgpiod's contracts: the find
// returns 1 with chip name and offset, 0 when the name is unknown, -1 on error; opens and line
// look-ups return null on failure; set-value is negative on failure; get-value returns the level
// or -1. The board uses libgpiod itself; the host profile installs a simulated line table.
struct GpiodSeam {
  int (*ctxlessFindLine)(const char* name, char* chipname, size_t chipnameSize,
                         unsigned int* offset);
  gpiod_chip* (*chipOpenByName)(const char* name);
  gpiod_chip* (*chipOpenByLabel)(const char* label);
  gpiod_line* (*chipGetLine)(gpiod_chip* chip, unsigned int offset);
  int (*lineRequestInput)(gpiod_line* line, const char* consumer);
  int (*lineRequestOutput)(gpiod_line* line, const char* consumer, int defaultValue);
  int (*lineSetValue)(gpiod_line* line, int value);
  int (*lineGetValue)(gpiod_line* line);
  void (*chipClose)(gpiod_chip* chip);
};

namespace gpioseam {
// libgpiod itself.
const GpiodSeam& librarySeam();
// The seam in use. Installed before any GPIO is added; nullptr restores libgpiod.
const GpiodSeam& seam();
void setSeam(const GpiodSeam* seam);
}  // namespace gpioseam
