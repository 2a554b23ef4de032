#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The board's shell tools, simulated: one program that acts as the tool it is called as
// (q7hw, xsc_scratch, xsc_boot_copy, get-chip-prot-status.sh, writeprotect, mount, umount,
// fsck, reboot). Each call is logged, takes the board lock and acts only on the run root.
namespace boardtools {

// Runs the tool named by argv[0] (its base name) on the board below `root`; returns the exit
// status. Called under the program's own name with "prepare", it sets up the board.
int runTool(const std::vector<std::string>& argv, const std::string& root, std::ostream& out,
            std::ostream& err);

// What "prepare" does, under the board lock: false with the reason when the board could not be
// prepared. The host's start-up calls it in its own process instead of running the program.
bool prepareBoard(const std::string& root, std::string& error);

}  // namespace boardtools
