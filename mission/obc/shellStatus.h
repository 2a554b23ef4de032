#pragma once

#include <string>

// Runs a command through the shell with system(), for the callers that do not need its output.
namespace shellstatus {

struct Outcome {
  bool ran = false;  // false: no shell could be started, status holds errno
  int status = 0;    // exit status; 128 plus the signal for a command killed by one
};

Outcome run(const std::string& command);

// The exit status carried by a status word of system() or pclose() of a command that ran.
int exitStatus(int waitStatus);

}  // namespace shellstatus
