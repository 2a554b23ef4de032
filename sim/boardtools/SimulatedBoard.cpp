/*
 * Keeps a simulated board's state in ordinary files and folders below one run root. A card is on
 * while its device file exists and mounted while the mount table has a line for its mount point,
 * and mounting moves the card's folder into place by renaming. Scratch values, boot record and
 * write protection are small key=value files. The methods read these files anew at each call, so
 * separate processes see the same board. Changes are read, altered and written back without a lock
 * taken here, so callers that may run in parallel must hold one around them. prepare comes first,
 * as it lays down the folders and records the others expect.
 */
#include "sim/boardtools/SimulatedBoard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace boardtools {

namespace {

bool validCard(int card) { return card >= 0 && card < CARD_COUNT; }

std::string text(const std::error_code& ec) { return ec.message(); }

// Writes a neighbour file and renames it over the target, so a reader finds either the old
// contents or the new, not half of them. If writing fails, the target is untouched.
bool writeWhole(const std::string& path, const std::string& contents, std::string& error) {
  std::string tmp = path + ".new";
  {
    // The inner block closes the stream before the rename below, so the complete file is what gets
    // moved.
    std::ofstream out(tmp, std::ios::trunc);
    out << contents;
    out.flush();
    if (!out) {
      error = "cannot write " + tmp;
      return false;
    }
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot replace " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

// At most 9 characters are taken, so the largest result is 999999999 and the sum cannot overflow a
// 32-bit int. "-12" gives -12, while "", "-", "+5" and "7x" give no number.
std::optional<int> parseInt(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  int value = 0;
  size_t i = 0;
  bool negative = s[0] == '-';
  if (negative) i = 1;
  if (i == s.size()) return std::nullopt;
  for (; i < s.size(); i++) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

// A read-only mount refuses writes as the board's does: the card's files and folders lose their
// write permission while it lasts (the tests run as a plain user, whom that stops).
void setWritable(const std::string& dir, bool writable) {
  std::error_code ec;
  auto apply = [&](const fs::path& path) {
    // The link itself is examined, not its target, so a symbolic link in the card cannot change
    // permissions elsewhere.
    fs::file_status status = fs::symlink_status(path, ec);
    if (ec || fs::is_symlink(status)) return;
    // The bits are set afresh, not restored: folders become 0755 or 0555 and files 0644 or 0444,
    // so an execute bit a file had before is lost.
    fs::perms bits = fs::is_directory(status) ? fs::perms(0755) : fs::perms(0644);
    if (!writable) bits &= ~(fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    fs::permissions(path, bits, ec);
  };
  // Folders first when opening up, so their contents can be reached; last when closing.
  if (writable) apply(dir);
  // An error while walking ends the loop quietly, and callers are not told that some entries kept
  // their old permissions.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    apply(it->path());
  }
  if (!writable) apply(dir);
}

}  // namespace

// Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Lines without '=' are
// skipped, order and duplicates are kept, and a file that cannot be opened reads as an empty list.
std::vector<std::pair<std::string, std::string>> readKeyValues(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    entries.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return entries;
}

// Replaces the whole file. Lines that readKeyValues skipped are therefore gone after a read and
// write back. The detailed reason of a failure is dropped, and callers give their own.
bool writeKeyValues(const std::string& path,
                    const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string contents;
  for (const auto& [key, value] : entries) contents += key + "=" + value + "\n";
  std::string ignored;
  return writeWhole(path, contents, ignored);
}

SimulatedBoard::SimulatedBoard(std::string root) : runRoot(std::move(root)) {}

std::string SimulatedBoard::devicePath(int card) const {
  return runRoot + "/dev/mmcblk" + std::to_string(card) + "p1";
}

std::string SimulatedBoard::mountPoint(int card) const {
  return runRoot + "/mnt/sd" + std::to_string(card);
}

std::string SimulatedBoard::cardStore(int card) const {
  return boardDir() + "/cards/" + std::to_string(card);
}

// Where the mount point's own folder waits while a card's folder stands in its place.
std::string SimulatedBoard::hiddenStore(int card) const {
  return boardDir() + "/hidden/sd" + std::to_string(card);
}

// May be called again on an existing board: missing folders are added, while the records, the
// power state and the mounts are left as they are.
bool SimulatedBoard::prepare(std::string& error) {
  if (runRoot.empty()) {
    error = "no run root";
    return false;
  }
  std::error_code ec;
  // Must be asked before the loop below, which creates folders inside the board's own and would
  // make every board look old.
  bool fresh = !fs::exists(boardDir(), ec);
  for (const char* dir : {"/dev", "/proc", "/tmp", "/mnt/sd0", "/mnt/sd1", "/sim/board/faults",
                          "/sim/board/hidden"}) {
    fs::create_directories(runRoot + dir, ec);
    if (ec) {
      error = std::string("cannot create ") + runRoot + dir + ": " + text(ec);
      return false;
    }
  }
  for (int card = 0; card < CARD_COUNT; card++) {
    // A card's files live here while it is not mounted.
    if (!mountOptions(card)) fs::create_directories(cardStore(card), ec);
    if (ec) {
      error = "cannot create " + cardStore(card) + ": " + text(ec);
      return false;
    }
  }
  if (!fs::exists(mountsFile(), ec) && !writeMountLines({}, error)) return false;
  // From here on only a new board is written to, so a second prepare does not reset the reboot
  // count or the locks.
  if (!fresh) return true;
  if (!writeKeyValues(boardDir() + "/boot", {{"chip", "0"}, {"copy", "0"}, {"reboots", "0"}}) ||
      !writeKeyValues(boardDir() + "/protection",
                      {{"00", "0"}, {"01", "0"}, {"10", "0"}, {"11", "0"}})) {
    error = "cannot write the boot records";
    return false;
  }
  // Append mode creates the empty scratch file without cutting one that is there.
  std::ofstream(boardDir() + "/scratch", std::ios::app);
  // A new board starts with card 0 on and mounted read-write, and card 1 without a device file.
  // Power has to come first, because mount refuses a card that is off.
  return powerOn(0, error) && mount(0, false, error);
}

Faults SimulatedBoard::faults(const std::string& tool, const std::string& call) const {
  Faults f;
  // Each tool has its own fault file, named after it. Without one the list is empty and the
  // default faults are returned.
  auto entries = readKeyValues(boardDir() + "/faults/" + tool);
  // "when": the faults hold only for a call whose words contain this text (one card, say).
  for (const auto& [key, value] : entries) {
    // This pass runs before any fault is taken, so a "when" line works wherever it stands in the
    // file, and with several of them all must match. "when=set 1" fits the call "q7hw sd set 1 on"
    // but not "q7hw sd set 0 on".
    if (key == "when" && call.find(value) == std::string::npos) return f;
  }
  for (const auto& [key, value] : entries) {
    std::optional<int> number = parseInt(value);
    if (key == "delay_ms" && number && *number > 0) f.delayMs = *number;
    // Keeps the low eight bits, as a process exit status does: 256 becomes 0 and -1 becomes 255.
    if (key == "exit" && number) f.exitStatus = *number & 0xFF;
    if (key == "garbage") f.garbage = value == "1";
    if (key == "output") f.output = value;
    if (key == "readonly") f.readOnly = value == "1";
  }
  return f;
}

void SimulatedBoard::logCall(const std::vector<std::string>& argv) const {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
    line += word;
  }
  line += '\n';
  int fd = open((boardDir() + "/calls.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                0644);
  // A log that cannot be opened is passed over, so logging does not change a tool's result.
  if (fd < 0) return;
  // One write per line: appends of parallel tools never interleave.
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// Compares the text exactly, so the path must include the run root. -1 means it belongs to no
// card.
int SimulatedBoard::cardOfDevice(const std::string& path) const {
  for (int card = 0; card < CARD_COUNT; card++) {
    if (path == devicePath(card)) return card;
  }
  return -1;
}

// Trailing slashes are removed before comparing, so the mount point of card 0 is also found when
// written with "/" or "//" at its end.
int SimulatedBoard::cardOfMountPoint(const std::string& path) const {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  for (int card = 0; card < CARD_COUNT; card++) {
    if (trimmed == mountPoint(card)) return card;
  }
  return -1;
}

// The device file is the only record of power; its contents do not matter.
bool SimulatedBoard::isOn(int card) const {
  std::error_code ec;
  return validCard(card) && fs::exists(devicePath(card), ec);
}

std::vector<std::string> SimulatedBoard::readMountLines() const {
  std::vector<std::string> lines;
  std::ifstream in(mountsFile());
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool SimulatedBoard::writeMountLines(const std::vector<std::string>& lines,
                                     std::string& error) const {
  std::string contents;
  for (const std::string& line : lines) contents += line + "\n";
  return writeWhole(mountsFile(), contents, error);
}

// An empty result means not mounted, and the other methods use it as that test. The line is found
// by its second word, the mount point, and the fourth is returned, such as
// "rw,relatime,fmask=0022,dmask=0022".
std::optional<std::string> SimulatedBoard::mountOptions(int card) const {
  if (!validCard(card)) return std::nullopt;
  for (const std::string& line : readMountLines()) {
    std::istringstream words(line);
    std::string device, point, type, options;
    words >> device >> point >> type >> options;
    if (point == mountPoint(card)) return options;
  }
  return std::nullopt;
}

bool SimulatedBoard::powerOn(int card, std::string& error) {
  if (!validCard(card)) {
    error = "no such card";
    return false;
  }
  // Append mode creates the device file or leaves an existing one alone, so switching on a card
  // that is already on succeeds.
  std::ofstream device(devicePath(card), std::ios::app);
  if (!device) {
    error = "cannot create " + devicePath(card);
    return false;
  }
  return true;
}

bool SimulatedBoard::powerOff(int card, std::string& error) {
  if (!validCard(card)) {
    error = "no such card";
    return false;
  }
  // A mounted card is detached first, so its files return to the store and its line leaves the
  // mount table. If that fails the card stays on.
  if (mountOptions(card) && !detach(card, error)) return false;
  std::error_code ec;
  // Removing a file that is not there is no error, so switching off a card that is already off
  // succeeds.
  fs::remove(devicePath(card), ec);
  if (ec) {
    error = "cannot remove " + devicePath(card) + ": " + text(ec);
    return false;
  }
  return true;
}

// Swaps folders by two renames: the mount point moves to the hidden store, then the card's store
// takes its place. The line in the mount table comes last, so the card does not count as mounted
// before its files are there.
bool SimulatedBoard::mount(int card, bool readOnly, std::string& error) {
  if (!validCard(card)) {
    error = "no such card";
    return false;
  }
  if (!isOn(card)) {
    error = mountPoint(card) + ": special device " + devicePath(card) + " does not exist.";
    return false;
  }
  if (mountOptions(card)) {
    error = mountPoint(card) + ": " + devicePath(card) + " already mounted on " +
            mountPoint(card) + ".";
    return false;
  }
  std::error_code ec;
  if (!fs::is_directory(mountPoint(card), ec)) {
    error = mountPoint(card) + ": mount point does not exist.";
    return false;
  }
  // What lay in the mount point is hidden under the mounted card until it is unmounted.
  fs::remove_all(hiddenStore(card), ec);
  // The rename below needs a store to move, so a card whose folder is missing is mounted empty.
  fs::create_directories(cardStore(card), ec);
  fs::rename(mountPoint(card), hiddenStore(card), ec);
  if (ec) {
    error = "cannot hide " + mountPoint(card) + ": " + text(ec);
    return false;
  }
  fs::rename(cardStore(card), mountPoint(card), ec);
  if (ec) {
    error = "cannot attach card: " + text(ec);
    // The mount point has already been moved away at this stage, so it is put back before the
    // failure is reported.
    fs::rename(hiddenStore(card), mountPoint(card), ec);
    return false;
  }
  std::vector<std::string> lines = readMountLines();
  lines.push_back(devicePath(card) + " " + mountPoint(card) + " vfat " +
                  (readOnly ? "ro" : "rw") + ",relatime,fmask=0022,dmask=0022 0 0");
  // Only a read-only mount touches permissions. A read-write one relies on detach having left the
  // stored files writable.
  if (readOnly) setWritable(mountPoint(card), false);
  return writeMountLines(lines, error);
}

// Changes the mode without moving any files. The card's own line is rewritten in its place in the
// table, and lines of other mount points are copied unchanged.
bool SimulatedBoard::remount(int card, bool readOnly, std::string& error) {
  if (!mountOptions(card)) {
    error = mountPoint(card) + ": mount point not mounted or bad option.";
    return false;
  }
  std::vector<std::string> lines;
  for (const std::string& line : readMountLines()) {
    std::istringstream words(line);
    std::string device, point;
    words >> device >> point;
    if (point == mountPoint(card)) {
      lines.push_back(device + " " + point + " vfat " + (readOnly ? "ro" : "rw") +
                      ",relatime,fmask=0022,dmask=0022 0 0");
    } else {
      lines.push_back(line);
    }
  }
  setWritable(mountPoint(card), !readOnly);
  return writeMountLines(lines, error);
}

// Reverses mount: the card's folder goes back to its store, the hidden folder returns, and the
// line leaves the table. It does not check that the card is mounted, so callers do that first;
// otherwise the plain mount point would be moved over the card's stored files.
bool SimulatedBoard::detach(int card, std::string& error) {
  std::error_code ec;
  // Write permission is given back before the move, as a later read-write mount does not restore
  // it.
  setWritable(mountPoint(card), true);
  // A folder cannot be renamed onto one that has contents, so anything at the store's path is
  // cleared first. While the card is mounted its files are in the mount point, not here.
  fs::remove_all(cardStore(card), ec);
  fs::rename(mountPoint(card), cardStore(card), ec);
  if (ec) {
    error = "cannot detach " + mountPoint(card) + ": " + text(ec);
    return false;
  }
  fs::rename(hiddenStore(card), mountPoint(card), ec);
  // If the hidden folder cannot be brought back, an empty one is made, since mount refuses a card
  // whose mount point is missing.
  if (ec) fs::create_directories(mountPoint(card), ec);
  std::vector<std::string> lines;
  for (const std::string& line : readMountLines()) {
    std::istringstream words(line);
    std::string device, point;
    words >> device >> point;
    if (point != mountPoint(card)) lines.push_back(line);
  }
  return writeMountLines(lines, error);
}

// Leaves the device file in place, so the card stays on and can be mounted again, unlike after
// powerOff.
bool SimulatedBoard::unmount(int card, std::string& error) {
  if (!mountOptions(card)) {
    error = mountPoint(card) + ": not mounted.";
    return false;
  }
  return detach(card, error);
}

std::optional<std::string> SimulatedBoard::scratchRead(const std::string& key) const {
  for (const auto& [k, v] : readKeyValues(boardDir() + "/scratch")) {
    if (k == key) return v;
  }
  return std::nullopt;
}

// An existing key gets its new value where it stands and a new one is added at the end. The caller
// must have checked both words, because an '=' in the key or a line break would be read back
// differently.
bool SimulatedBoard::scratchWrite(const std::string& key, const std::string& value,
                                  std::string& error) {
  auto entries = readKeyValues(boardDir() + "/scratch");
  bool found = false;
  for (auto& [k, v] : entries) {
    if (k == key) {
      v = value;
      found = true;
    }
  }
  if (!found) entries.emplace_back(key, value);
  if (!writeKeyValues(boardDir() + "/scratch", entries)) {
    error = "cannot write the scratch buffer";
    return false;
  }
  return true;
}

// Needs both chip and copy; a missing reboot count is taken as 0. Values that are not numbers are
// skipped, and on false the outputs may be partly set.
bool SimulatedBoard::readBoot(int& chip, int& copy, int& reboots) const {
  bool haveChip = false, haveCopy = false;
  reboots = 0;
  for (const auto& [key, value] : readKeyValues(boardDir() + "/boot")) {
    std::optional<int> number = parseInt(value);
    if (!number) continue;
    if (key == "chip") chip = *number, haveChip = true;
    if (key == "copy") copy = *number, haveCopy = true;
    if (key == "reboots") reboots = *number;
  }
  return haveChip && haveCopy;
}

namespace {

// The boot record: the running image, the reboots asked for and the image the next boot
// comes up on (the running one unless a reboot into another was asked for).
bool writeBootRecord(const std::string& path, int chip, int copy, int reboots, int nextChip,
                     int nextCopy) {
  return writeKeyValues(path, {{"chip", std::to_string(chip)},
                               {"copy", std::to_string(copy)},
                               {"reboots", std::to_string(reboots)},
                               {"next_chip", std::to_string(nextChip)},
                               {"next_copy", std::to_string(nextCopy)}});
}

}  // namespace

// Starts from the running image and lets next_chip and next_copy replace it when they are 0 or 1.
// A new board's record has neither, so its next image is the running one.
bool SimulatedBoard::readNextBoot(int& chip, int& copy) const {
  int reboots = 0;
  if (!readBoot(chip, copy, reboots)) return false;
  for (const auto& [key, value] : readKeyValues(boardDir() + "/boot")) {
    std::optional<int> number = parseInt(value);
    if (!number || *number < 0 || *number > 1) continue;
    if (key == "next_chip") chip = *number;
    if (key == "next_copy") copy = *number;
  }
  return true;
}

// Leaves the running image alone, adds one to the count and stores the image for the next boot.
// With image 0/0 running and 2 reboots, asking for chip 1, copy 0 writes reboots=3, next_chip=1,
// next_copy=0.
bool SimulatedBoard::recordReboot(std::string& error, int chip, int copy) {
  int running = 0, runningCopy = 0, reboots = 0;
  if (!readBoot(running, runningCopy, reboots)) {
    error = "no boot record";
    return false;
  }
  // A negative chip or copy selects the running image as a whole. This also replaces a different
  // image that an earlier request had stored.
  if (chip < 0 || copy < 0) {
    chip = running;
    copy = runningCopy;
  }
  if (!writeBootRecord(boardDir() + "/boot", running, runningCopy, reboots + 1, chip, copy)) {
    error = "cannot write the boot record";
    return false;
  }
  return true;
}

// Makes the stored next image the running one and keeps the count, which recordReboot has already
// raised. Both pairs are then equal, so booting again without a new request changes nothing.
bool SimulatedBoard::boot(std::string& error) {
  int chip = 0, copy = 0, reboots = 0, nextChip = 0, nextCopy = 0;
  if (!readBoot(chip, copy, reboots) || !readNextBoot(nextChip, nextCopy)) {
    error = "no boot record";
    return false;
  }
  if (!writeBootRecord(boardDir() + "/boot", nextChip, nextCopy, reboots, nextChip, nextCopy)) {
    error = "cannot write the boot record";
    return false;
  }
  return true;
}

// The key is the chip digit followed by the copy digit, so "10" is chip 1, copy 0. An image
// without an entry counts as unlocked.
bool SimulatedBoard::isProtected(int chip, int copy) const {
  std::string image = std::to_string(chip) + std::to_string(copy);
  for (const auto& [key, value] : readKeyValues(boardDir() + "/protection")) {
    if (key == image) return value == "1";
  }
  return false;
}

bool SimulatedBoard::setProtected(int chip, int copy, bool on, std::string& error) {
  std::string image = std::to_string(chip) + std::to_string(copy);
  auto entries = readKeyValues(boardDir() + "/protection");
  bool found = false;
  for (auto& [key, value] : entries) {
    if (key == image) {
      value = on ? "1" : "0";
      found = true;
    }
  }
  // An image missing from the file gets its entry here, so locking also works when the record is
  // incomplete or absent.
  if (!found) entries.emplace_back(image, on ? "1" : "0");
  if (!writeKeyValues(boardDir() + "/protection", entries)) {
    error = "cannot write the protection record";
    return false;
  }
  return true;
}

}  // namespace boardtools
