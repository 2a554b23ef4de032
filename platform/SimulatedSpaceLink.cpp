/*
 * Sets up the simulated space link hardware: UIO device files with their size entries, and named
 * GPIO lines that libgpiod-style look-ups can find. The two functions do not depend on each other,
 * and both can be called again without undoing earlier work.
 */
#include "platform/SimulatedSpaceLink.h"

#include <array>

#include "platform/SimulatedGpio.h"
#include "platform/SimulatedUio.h"

namespace platform {

namespace {

constexpr const char* CHIP = "spacelink";
constexpr std::array<const char*, 13> LINE_NAMES{
    "papb_empty_signal_vc0", "papb_busy_signal_vc0",   "papb_empty_signal_vc1",
    "papb_busy_signal_vc1",  "papb_empty_signal_vc2",  "papb_busy_signal_vc2",
    "papb_empty_signal_vc3", "papb_busy_signal_vc3",   "pdec_reset",
    "tx_data_enable_ltc2872", "tx_clock_enable_ltc2872", "rx_data_enable_ltc2872",
    "rx_clock_enable_ltc2872"};

}  // namespace

bool createSpaceLinkDevices() {
  constexpr size_t PAGE_MAP = 0x1000;
  return createUioDevice("/dev/uio0", {0x4000}) &&
         createUioDevice("/dev/uio1", {PAGE_MAP, PAGE_MAP, PAGE_MAP, PAGE_MAP, PAGE_MAP}) &&
         createUioDevice("/dev/uio2", {0x1000}) && createUioDevice("/dev/uio3", {0x10000});
}

bool addSpaceLinkLines() {
  SimulatedGpioChips& table = SimulatedGpioChips::instance();
  const GpiodSeam& seam = SimulatedGpioChips::seam();
  bool chipAdded = false;
  // A line's offset is its place in LINE_NAMES, so pdec_reset gets 8. A name already in the table
  // is skipped, whichever chip holds it.
  for (unsigned int offset = 0; offset < LINE_NAMES.size(); offset++) {
    char chip[64]{};
    unsigned int found = 0;
    if (seam.ctxlessFindLine(LINE_NAMES[offset], chip, sizeof(chip), &found) == 1) continue;
    if (!chipAdded) {
      // A chip of that name from an earlier call keeps its lines.
      table.addChip(CHIP, "space_link", LINE_NAMES.size());
      chipAdded = true;
    }
    // Fails when the chip is missing or has too few lines.
    if (!table.nameLine(CHIP, offset, LINE_NAMES[offset])) return false;
  }
  return true;
}

}  // namespace platform
