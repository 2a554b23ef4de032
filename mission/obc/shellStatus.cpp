#include "mission/obc/shellStatus.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

namespace shellstatus {

int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return 1;
}

Outcome run(const std::string& command) {
  errno = 0;
  int raw = system(command.c_str());
  if (raw == -1) return Outcome{false, errno != 0 ? errno : ECHILD};
  return Outcome{true, exitStatus(raw)};
}

}  // namespace shellstatus
