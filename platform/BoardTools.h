#pragma once

#include <string>

// The host's stand-in for the board's shell tools: the simulated board-tools program, linked
// into the run root's tool folder under each tool's name, acting only on the run root.
namespace platform {

// Every name the flight software runs that must never reach the machine's own program.
constexpr const char* BOARD_TOOL_NAMES[] = {
    "q7hw",  "xsc_scratch", "xsc_boot_copy", "get-chip-prot-status.sh", "writeprotect",
    "mount", "umount",      "fsck",          "reboot"};

// A run root lands in shell command texts: it must be absolute, other than "/", and hold only
// letters, digits and "._/-".
bool isUsableRoot(const std::string& root);

// Links every board tool name in `toolDir` to `program` (replacing what stood there) and has
// the program prepare the simulated board below `root` (a fresh one, or the existing one kept).
// False with a reason when anything fails.
bool installBoardTools(const std::string& root, const std::string& toolDir,
                       const std::string& program, std::string& error);

// The preparation of the board in the calling process, in place of running the program with
// "prepare" (a program start less before the tasks start); none runs the program again.
using BoardPreparation = bool (*)(const std::string& root, std::string& error);
void setBoardPreparation(BoardPreparation prepare);

// True when each board tool name, looked up through PATH as the shell would, resolves into
// `toolDir`.
bool boardToolsResolveInto(const std::string& toolDir);

// True when each board tool name in `toolDir` is still the link the last installation made, to
// a program that is still the one it linked (same file, size and change time): a tool replaced
// or written over (say by a listing sent into it) is refused.
bool boardToolsAreInstalledOnes(const std::string& toolDir);

// The host's start-up step: installs the tools into the run root's tool folder and prepares
// the board. On the board, and on a host without a run root, it does nothing and answers false
// with the reason on the host.
bool installSimulatedBoard(std::string& error);

// The check the host installs behind BoardShell: the run root is usable, every board tool
// resolves into its tool folder and is the installed link to the unchanged program.
bool hostBoardToolsAvailable();

// The simulated board's lock, "<root>/sim/board.lock": every board tool, and the host's side of
// the boot library, act on the board alone. held() is false when it could not be taken.
class BoardLock {
 public:
  explicit BoardLock(const std::string& root);
  ~BoardLock();
  BoardLock(const BoardLock&) = delete;
  BoardLock& operator=(const BoardLock&) = delete;
  bool held() const { return fd >= 0; }

 private:
  int fd;
};

// The simulated board-tools program: $RUZA_BOARDTOOLS when set, else "ruza-boardtools" beside
// the running executable.
std::string boardToolsProgram();

}  // namespace platform
