/*
 * Answers the boot library's two calls from a text record of key=value lines under the run
 * directory. Both need the board lock and a readable record, and give -1 without them. A boot
 * request rewrites the record with the wanted image beside the running one, which stays as it was.
 */
#include "platform/SimulatedBootLibrary.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/BoardTools.h"
#include "platform/HostSettings.h"

namespace platform {

namespace {

std::string bootFile() { return settings().root + "/sim/board/boot"; }

// chip, copy and reboots of the boot record; false when a value is missing or no 0/1 image.
bool readRecord(int& chip, int& copy, int& reboots) {
  std::ifstream in(bootFile());
  std::string line;
  bool haveChip = false, haveCopy = false;
  reboots = 0;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = atoi(line.c_str() + eq + 1);
    // Keys are compared whole, so next_chip and next_copy lines are passed over here. Without a
    // reboots line the count stays 0.
    if (key == "chip") chip = value, haveChip = true;
    if (key == "copy") copy = value, haveCopy = true;
    if (key == "reboots") reboots = value;
  }
  return haveChip && haveCopy && chip >= 0 && chip <= 1 && copy >= 0 && copy <= 1;
}

int getChipCopy(int* chip, int* copy) {
  if (chip == nullptr || copy == nullptr || settings().root.empty()) return -1;
  BoardLock lock(settings().root);
  int c = 0, k = 0, reboots = 0;
  if (!lock.held() || !readRecord(c, k, reboots)) return -1;
  *chip = c;
  *copy = k;
  return 0;
}

int bootCopy(int chip, int copy) {
  if (chip < 0 || chip > 1 || copy < 0 || copy > 1 || settings().root.empty()) return -1;
  BoardLock lock(settings().root);
  int c = 0, k = 0, reboots = 0;
  if (!lock.held() || !readRecord(c, k, reboots)) return -1;
  // Only the request is recorded: the image comes up when the board is booted.
  std::string tmp = bootFile() + ".new";
  {
    std::ofstream out(tmp, std::ios::trunc);
    // With chip=0, copy=1, reboots=4 on record, bootCopy(1, 0) writes chip=0, copy=1, reboots=5,
    // next_chip=1, next_copy=0.
    out << "chip=" << c << "\ncopy=" << k << "\nreboots=" << reboots + 1 << "\nnext_chip=" << chip
        << "\nnext_copy=" << copy << "\n";
    // Checked before the rename, so a failed write leaves the old record in place.
    if (!out.flush()) return -1;
  }
  // The rename swaps in the whole file at once: a reader finds the old record or the new one, not
  // half of one.
  return rename(tmp.c_str(), bootFile().c_str()) == 0 ? 0 : -1;
}

const BootLibrarySeam SEAM{getChipCopy, bootCopy};

}  // namespace

const BootLibrarySeam& simulatedBootLibrary() { return SEAM; }

}  // namespace platform
