#pragma once

#include <cstdint>
#include <string>

// Runs a command to its end for the callers that do not need its output: without a shell where
// it needs none, within a time limit.
namespace shellstatus {

constexpr uint32_t TIME_LIMIT_MS = 5000;

struct Outcome {
  bool ran = false;  // false: it could not be started (or was stopped at the limit), status holds errno
  int status = 0;    // exit status; 128 plus the signal for a command killed by one
};

// timeLimitMs 0: no limit (a reboot is never stopped half way; should it hang, the external
// watchdog ends it).
Outcome run(const std::string& command, uint32_t timeLimitMs = TIME_LIMIT_MS);

// One warning line for a command that failed: the system's error text when no shell could be
// started, the exit status as an exit status otherwise.
void report(const Outcome& outcome, const char* context);

// The exit status carried by a status word of system() or pclose() of a command that ran.
int exitStatus(int waitStatus);

}  // namespace shellstatus
