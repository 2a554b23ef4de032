#pragma once

#include <optional>
#include <string>
#include <vector>

// The simulated on-board computer behind the board tools: two SD cards, the scratch buffer,
// the boot images and their protection, injected faults and a log of every tool call. All of
// it lives below "<root>/sim/board/"; the tools touch nothing outside the run root.
namespace boardtools {

constexpr int CARD_COUNT = 2;

// Faults a test injects per tool, read from "<board>/faults/<tool>" (lines "key=value").
struct Faults {
  int delayMs = 0;                    // "delay_ms": wait before acting
  std::optional<int> exitStatus;      // "exit": end with this status without acting
  bool garbage = false;               // "garbage=1": print unreadable bytes instead of output
  std::optional<std::string> output;  // "output": print this line instead of the output
  bool readOnly = false;              // "readonly=1": mount read-only
};

class SimulatedBoard {
 public:
  // An empty root means no run root: nothing may be touched.
  explicit SimulatedBoard(std::string root);

  const std::string& root() const { return runRoot; }
  std::string boardDir() const { return runRoot + "/sim/board"; }
  std::string devicePath(int card) const;
  std::string mountPoint(int card) const;
  std::string mountsFile() const { return runRoot + "/proc/mounts"; }

  // Creates a fresh board (card 0 on and mounted, card 1 off) unless one exists, which is kept
  // as it stands, as across reboots. Also makes sure the fixed folders exist.
  bool prepare(std::string& error);

  // The faults of a tool for one call (its words joined by blanks): a faults file with a line
  // "when=<text>" holds only for calls that contain the text.
  Faults faults(const std::string& tool, const std::string& call = "") const;
  void logCall(const std::vector<std::string>& argv) const;

  // Cards: a card is on while its device file exists, mounted while the mounts file lists it.
  int cardOfDevice(const std::string& path) const;      // -1 when no card's device file
  int cardOfMountPoint(const std::string& path) const;  // -1 when no card's mount point
  bool isOn(int card) const;
  // The mount options of a mounted card ("rw,relatime", "ro,relatime"), nothing when unmounted.
  std::optional<std::string> mountOptions(int card) const;
  bool powerOn(int card, std::string& error);
  // Switching a card off loses its mount: its files go back onto the card.
  bool powerOff(int card, std::string& error);
  bool mount(int card, bool readOnly, std::string& error);
  bool remount(int card, bool readOnly, std::string& error);
  bool unmount(int card, std::string& error);

  // Scratch buffer: decimal texts under keys.
  std::optional<std::string> scratchRead(const std::string& key) const;
  bool scratchWrite(const std::string& key, const std::string& value, std::string& error);

  // Boot images: the running chip and copy, the number of reboots asked for, protection.
  bool readBoot(int& chip, int& copy, int& reboots) const;
  // A reboot asked for: into (chip, copy), or into the running image for -1, -1. Nothing
  // reboots; the image is kept for boot().
  bool recordReboot(std::string& error, int chip = -1, int copy = -1);
  // The image the next boot comes up on.
  bool readNextBoot(int& chip, int& copy) const;
  // Boots the board: the image asked for last becomes the running one; cards stay as they are.
  bool boot(std::string& error);
  bool isProtected(int chip, int copy) const;
  bool setProtected(int chip, int copy, bool on, std::string& error);

 private:
  std::string cardStore(int card) const;
  std::string hiddenStore(int card) const;
  std::vector<std::string> readMountLines() const;
  bool writeMountLines(const std::vector<std::string>& lines, std::string& error) const;
  bool detach(int card, std::string& error);

  std::string runRoot;
};

// Reads "key=value" lines; missing file gives an empty list.
std::vector<std::pair<std::string, std::string>> readKeyValues(const std::string& path);
// Writes the lines through a temporary file and a rename, so readers never see half a file.
bool writeKeyValues(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& entries);

}  // namespace boardtools
