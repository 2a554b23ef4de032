#pragma once

// Whether the board's shell tools (q7hw, xsc_scratch, xsc_boot_copy, ...) and the commands that
// act on the machine itself (mount, umount, fsck, reboot) may run now. On the board they always
// may. The host installs a check that each of them is the simulated one of the run directory,
// so that no command of the flight software reaches the machine's disks or reboots it.
using BoardToolCheck = bool (*)();

class BoardShell {
 public:
  static bool toolsAvailable();
  // Passing nullptr restores the board's answer (always available).
  static void setToolCheck(BoardToolCheck check);
};
