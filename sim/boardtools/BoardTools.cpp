/*
 * Acts out one shell command on a board that exists only as files below a run root. The command
 * name is looked up in a table, the call is logged, its configured faults are read and any delay
 * slept, and only then is the board lock taken. After that either a fault supplies the result or
 * the tool's own function runs, with the board, its words and the two output streams handed over
 * in a Call. The functions keep nothing between calls: whatever must last goes through
 * SimulatedBoard into files, where the next process finds it. A board has to be prepared before a
 * tool from the table will act on it.
 */
#include "sim/boardtools/BoardTools.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <thread>

#include "platform/BoardTools.h"
#include "sim/boardtools/SimulatedBoard.h"

namespace boardtools {

namespace {

// Exit statuses of the tools as the board's own report them.
constexpr int USAGE = 2;
// The mount and umount functions return this one status for bad usage as well as for a refused or
// failed operation.
constexpr int MOUNT_FAILURE = 32;
constexpr int FSCK_OPERATIONAL_ERROR = 8;
constexpr int SCRATCH_KEY_MISSING = 1;

using Args = std::vector<std::string>;

// Holds references into runTool's own variables, so a Call must not be kept beyond the tool
// function it is passed to.
struct Call {
  SimulatedBoard& board;
  const Args& args;  // without the tool name
  const Faults& faults;
  std::ostream& out;
  std::ostream& err;
};

// Accepts exactly "0" or "1" and gives -1 for other words, "01" included. It also reads chip, copy
// and on/off words for writeprotect, since those have the same two values.
int parseCard(const std::string& word) {
  if (word == "0") return 0;
  if (word == "1") return 1;
  return -1;
}

// Keys are stored as "key=value" lines, so an '=' or a line break in a key would corrupt the
// scratch file. The letters, digits and underscore allowed here, 1 to 32 of them, rule both out.
bool isKey(const std::string& key) {
  if (key.empty() || key.size() > 32) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// Refuses control characters, spaces and '=', so a value stays on one line of the scratch file. An
// empty value is a usage error, not a way to delete a key.
bool isValue(const std::string& value) {
  if (value.empty() || value.size() > 64) return false;
  for (char c : value) {
    if (c <= ' ' || c == '=' || c == 0x7F) return false;
  }
  return true;
}

void printStatus(const Call& c) {
  for (int card = 0; card < CARD_COUNT; card++) {
    c.out << "Slot " << card << ": " << (c.board.isOn(card) ? "on" : "off") << "\n";
    // The options are present only while the card is mounted. They start with the access mode, so
    // "rw,relatime,fmask=0022,dmask=0022" is printed as "rw".
    if (auto options = c.board.mountOptions(card)) {
      c.out << "    Mounted at " << c.board.mountPoint(card) << " ("
            << options->substr(0, 2) << ")\n";
    }
  }
}

int q7hw(const Call& c) {
  const Args& a = c.args;
  if (a.size() == 3 && a[0] == "sd" && a[1] == "info" && a[2] == "all") {
    printStatus(c);
    return 0;
  }
  if (a.size() == 4 && a[0] == "sd" && a[1] == "set" && parseCard(a[2]) >= 0 &&
      (a[3] == "on" || a[3] == "off")) {
    // The condition above has already limited the card word to 0 or 1, so the -1 of parseCard
    // cannot reach the board here.
    std::string error;
    int card = parseCard(a[2]);
    bool done = a[3] == "on" ? c.board.powerOn(card, error) : c.board.powerOff(card, error);
    if (!done) {
      c.err << "q7hw: " << error << "\n";
      return 1;
    }
    return 0;
  }
  c.err << "usage: q7hw sd info all | q7hw sd set <0|1> <on|off>\n";
  return USAGE;
}

int xscScratch(const Call& c) {
  const Args& a = c.args;
  if (a.size() == 2 && a[0] == "read" && isKey(a[1])) {
    std::optional<std::string> value = c.board.scratchRead(a[1]);
    // A missing key is told by the exit status alone, with nothing printed. A failed write also
    // returns 1 but explains itself on the error stream.
    if (!value) return SCRATCH_KEY_MISSING;
    c.out << a[1] << "=" << *value << "\n";
    return 0;
  }
  if (a.size() == 3 && a[0] == "write" && isKey(a[1]) && isValue(a[2])) {
    std::string error;
    if (!c.board.scratchWrite(a[1], a[2], error)) {
      c.err << "xsc_scratch: " << error << "\n";
      return 1;
    }
    return 0;
  }
  c.err << "usage: xsc_scratch read <key> | xsc_scratch write <key> <value>\n";
  return USAGE;
}

int xscBootCopy(const Call& c) {
  int chip = 0, copy = 0, reboots = 0;
  // The record is read before the arguments are looked at, so on a board without one even a wrong
  // call ends with 1 instead of the usage status.
  if (!c.board.readBoot(chip, copy, reboots)) {
    c.err << "xsc_boot_copy: no boot record\n";
    return 1;
  }
  if (c.args.empty()) {
    c.out << "Current boot chip: " << chip << ", copy: " << copy << "\n";
    return 0;
  }
  if (c.args.size() == 1 && c.args[0] == "-r") {
    std::string error;
    // This only notes the request and counts it. The running image stays the same until the
    // program is called with "boot".
    if (!c.board.recordReboot(error)) {
      c.err << "xsc_boot_copy: " << error << "\n";
      return 1;
    }
    return 0;
  }
  c.err << "usage: xsc_boot_copy [-r]\n";
  return USAGE;
}

int chipProtStatus(const Call& c) {
  // The result goes to a file below the run root, not to the output stream. Opening truncates it,
  // so the file holds just the four lines of the latest call.
  std::ofstream file(c.board.root() + "/tmp/chip_prot_status.txt", std::ios::trunc);
  for (int chip = 0; chip < 2; chip++) {
    for (int copy = 0; copy < 2; copy++) {
      file << "Chip " << chip << " Copy " << copy << " is "
           << (c.board.isProtected(chip, copy) ? "locked." : "unlocked.") << "\n";
    }
  }
  // Flushing first brings a late write error into the stream state. The one test below then covers
  // a failed open, a failed write and a failed flush.
  file.flush();
  if (!file) {
    c.err << "get-chip-prot-status.sh: cannot write the status file\n";
    return 1;
  }
  return 0;
}

int writeprotect(const Call& c) {
  const Args& a = c.args;
  if (a.size() != 3 || parseCard(a[0]) < 0 || parseCard(a[1]) < 0 || parseCard(a[2]) < 0) {
    c.err << "usage: writeprotect <chip> <copy> <0|1>\n";
    return USAGE;
  }
  std::string error;
  if (!c.board.setProtected(parseCard(a[0]), parseCard(a[1]), a[2] == "1", error)) {
    c.err << "writeprotect: " << error << "\n";
    return 1;
  }
  return 0;
}

int mountTool(const Call& c) {
  Args a = c.args;
  if (a.empty()) {
    std::ifstream mounts(c.board.mountsFile());
    c.out << mounts.rdbuf();
    return 0;
  }
  bool remount = false;
  // With the read-only fault a plain mount succeeds but comes up "ro". An explicit remount below
  // overrides it, so "remount,rw" still makes the card writable.
  bool readOnly = c.faults.readOnly;
  if (a.size() == 4 && a[0] == "-o" && (a[1] == "remount,rw" || a[1] == "remount,ro")) {
    remount = true;
    readOnly = a[1] == "remount,ro";
    // Dropping "-o" and its option leaves the device and the mount point, the same two words a
    // plain mount has.
    a.erase(a.begin(), a.begin() + 2);
  }
  if (a.size() != 2) {
    c.err << "mount: bad usage\n";
    return MOUNT_FAILURE;
  }
  int card = c.board.cardOfDevice(a[0]);
  // Both words must name the same card: card 0's device on card 1's mount point is refused.
  if (card < 0 || c.board.cardOfMountPoint(a[1]) != card) {
    c.err << "mount: " << a[1] << ": only a card's device on its own mount point\n";
    return MOUNT_FAILURE;
  }
  std::string error;
  bool done = remount ? c.board.remount(card, readOnly, error)
                      : c.board.mount(card, readOnly, error);
  if (!done) {
    c.err << "mount: " << error << "\n";
    return MOUNT_FAILURE;
  }
  return 0;
}

int umountTool(const Call& c) {
  if (c.args.size() != 1) {
    c.err << "umount: bad usage\n";
    return MOUNT_FAILURE;
  }
  int card = c.board.cardOfMountPoint(c.args[0]);
  // Either name of the card will do; the mount point is tried first.
  if (card < 0) card = c.board.cardOfDevice(c.args[0]);
  std::string error;
  if (card < 0 || !c.board.unmount(card, error)) {
    c.err << "umount: " << (card < 0 ? c.args[0] + ": not mounted." : error) << "\n";
    return MOUNT_FAILURE;
  }
  return 0;
}

int fsckTool(const Call& c) {
  const Args& a = c.args;
  if (a.size() != 2 || (a[0] != "-y" && a[0] != "-a" && a[0] != "-n")) {
    c.err << "fsck: bad usage\n";
    return FSCK_OPERATIONAL_ERROR;
  }
  int card = c.board.cardOfDevice(a[1]);
  // A card that is off has no device file, so it is reported in the same way as an unknown device.
  if (card < 0 || !c.board.isOn(card)) {
    c.err << "fsck.fat: " << a[1] << ": No such file or directory\n";
    return FSCK_OPERATIONAL_ERROR;
  }
  std::optional<std::string> options = c.board.mountOptions(card);
  // Only a read-write mount blocks the check. An unmounted card and one mounted "ro" both go on.
  if (options && options->rfind("rw", 0) == 0) {
    c.err << "fsck: " << a[1] << " is mounted read-write; cannot check\n";
    return FSCK_OPERATIONAL_ERROR;
  }
  c.out << "fsck.fat 4.2 (2021-01-31)\n" << a[1] << ": 12 files, 34/15000 clusters\n";
  // An injected status arrives here after the checks above, so a call they refuse still returns
  // the operational error. The printed report is the same whatever the status.
  return c.faults.exitStatus.value_or(0);
}

int rebootTool(const Call& c) {
  std::string error;
  if (!c.board.recordReboot(error)) {
    c.err << "reboot: " << error << "\n";
    return 1;
  }
  return 0;
}

using Tool = int (*)(const Call&);

const std::map<std::string, Tool>& tools() {
  static const std::map<std::string, Tool> table{
      {"q7hw", q7hw},
      {"xsc_scratch", xscScratch},
      {"xsc_boot_copy", xscBootCopy},
      {"get-chip-prot-status.sh", chipProtStatus},
      {"writeprotect", writeprotect},
      {"mount", mountTool},
      {"umount", umountTool},
      {"fsck", fsckTool},
      {"reboot", rebootTool},
  };
  return table;
}

// "/usr/bin/mount" gives "mount"; a path without a slash is returned whole.
std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool prepareBoard(const std::string& root, std::string& error) {
  if (!platform::isUsableRoot(root)) {
    error = "no usable run root";
    return false;
  }
  std::error_code ec;
  // Only the parent folder is made here. The board's own folder must stay absent, because
  // SimulatedBoard::prepare takes its absence as the sign of a new board.
  std::filesystem::create_directories(root + "/sim", ec);
  platform::BoardLock lock(root);
  error = ec ? ec.message() : "";
  SimulatedBoard board(root);
  return lock.held() && board.prepare(error);
}

int runTool(const std::vector<std::string>& argv, const std::string& root, std::ostream& out,
            std::ostream& err) {
  if (argv.empty()) return USAGE;
  std::string name = baseName(argv[0]);
  if (!platform::isUsableRoot(root)) {
    // Without a run root of its own the tool would act on the machine: it refuses.
    err << name << ": no usable run root (RUZA_ROOT), nothing done\n";
    return 1;
  }
  SimulatedBoard board(root);
  auto tool = tools().find(name);
  if (tool == tools().end()) {
    // A name outside the table counts as the program's own, whatever it is, and "prepare" and
    // "boot" are its only commands. They are neither logged nor subject to faults.
    if (argv.size() == 2 && argv[1] == "prepare") {
      std::string error;
      if (!prepareBoard(root, error)) {
        err << name << ": cannot prepare the board: " << error << "\n";
        return 1;
      }
      return 0;
    }
    // The reboot asked for last takes place: its image becomes the running one.
    if (argv.size() == 2 && argv[1] == "boot") {
      platform::BoardLock lock(root);
      std::string error;
      if (!lock.held() || !board.boot(error)) {
        err << name << ": cannot boot the board: " << error << "\n";
        return 1;
      }
      return 0;
    }
    err << name << ": unknown board tool\n";
    return USAGE;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(board.boardDir(), ec)) {
    err << name << ": the simulated board has not been prepared\n";
    return 1;
  }
  Args words(argv.begin(), argv.end());
  // The log and the "when" text of a fault see the bare tool name, not the path it was called by.
  words[0] = name;
  // Logging comes before the faults and the lock, so calls that then fail are in the log too.
  board.logCall(words);
  std::string call;
  for (const std::string& word : words) call += (call.empty() ? "" : " ") + word;
  Faults faults = board.faults(name, call);
  // The delay runs before the lock is taken, so a slow tool does not hold up others working on the
  // same board.
  if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
  platform::BoardLock lock(root);
  if (!lock.held()) {
    err << name << ": cannot take the board lock\n";
    return 1;
  }
  // fsck reports its injected status itself, after its own checks.
  if (faults.exitStatus && name != "fsck") return *faults.exitStatus;
  // An injected exit status wins over garbage, and garbage over a fixed output. These faults
  // return without running the tool, so the board's state stays as it was even when the status is
  // 0.
  if (faults.garbage) {
    out << "\x01\x7f#~ Sl0t ;; \xff\xfe garbage\n";
    return 0;
  }
  if (faults.output) {
    out << *faults.output << "\n";
    return 0;
  }
  Args args(argv.begin() + 1, argv.end());
  return tool->second(Call{board, args, faults, out, err});
}

}  // namespace boardtools
