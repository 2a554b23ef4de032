/*
 * Runs a command to its end and folds the ways it can fail into one Outcome, which the caller can
 * hand to report for a warning line. The ran flag decides how status is read: an errno value when
 * it is false, an exit status or 128 plus a signal number when it is true.
 */
#include "mission/obc/shellStatus.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/CommandExecutor.h"
#include "mission/startup/utility.h"

namespace shellstatus {

int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  // A command killed by SIGKILL, number 9, gives 137, as a shell would report it.
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

Outcome run(const std::string& command, uint32_t timeLimitMs) {
  // Started directly when the command needs no shell (the board tools' plain words and one
  // "> file"), within a time limit; its output is not shown.
  CommandExecutor executor(128);
  executor.load(command, true, false, timeLimitMs);
  ReturnCode result = executor.execute();
  if (result == RESULT_OK) return Outcome{true, 0};
  switch (executor.getLastFailure()) {
    case CommandExecutor::Failure::NOT_STARTED:
      return Outcome{false, executor.getLastError()};
    case CommandExecutor::Failure::SIGNAL:
      return Outcome{true, 128 + executor.getLastError()};
    // The command had started, yet ran is false so that report treats ETIMEDOUT as an errno value.
    case CommandExecutor::Failure::TIMED_OUT:
      return Outcome{false, ETIMEDOUT};
    default:
      return Outcome{true, executor.getLastError()};
  }
}

void report(const Outcome& outcome, const char* context) {
  if (!outcome.ran) {
    reportSystemCallError(outcome.status, context);
    return;
  }
  warningStream << (context != nullptr ? context : "") << ": Command failed with exit status "
                << outcome.status << std::endl;
}

}  // namespace shellstatus
