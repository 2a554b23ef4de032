#include "sim/gnss/GpsdProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sim::gnss {

std::string GpsdProcess::executable() {
  for (const char* candidate : {"/usr/sbin/gpsd", "/usr/local/sbin/gpsd", "/usr/bin/gpsd"}) {
    if (access(candidate, X_OK) == 0) return candidate;
  }
  return "";
}

bool GpsdProcess::start(const std::string& port, const std::string& device,
                        const std::string& logPath, bool dieWithCaller, unsigned delayMs,
                        std::string& error) {
  const std::string program = executable();
  if (program.empty()) {
    error = "gpsd is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  const pid_t parent = getpid();
  child = fork();
  if (child < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (child == 0) {
    if (dieWithCaller) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
    }
    int log = open(logPath.empty() ? "/dev/null" : logPath.c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    if (delayMs > 0) {
      timespec wait{static_cast<time_t>(delayMs / 1000), static_cast<long>(delayMs % 1000) * 1000000};
      while (nanosleep(&wait, &wait) != 0) {
      }
    }
    execl(program.c_str(), "gpsd", "-N", "-n", "-b", "-S", port.c_str(), device.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return true;
}

bool GpsdProcess::waitUntilListening(const std::string& port, unsigned timeoutMs) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // gpsd gives no sign when it listens: probe in short steps, so start-up waits about as long as
  // gpsd takes and no more.
  constexpr unsigned STEP_MS = 2;
  for (unsigned waited = 0; waited <= timeoutMs; waited += STEP_MS) {
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(probe);
    if (accepted) return true;
    usleep(STEP_MS * 1000);
  }
  return false;
}

void GpsdProcess::stop() {
  if (child <= 0) return;
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  child = -1;
}

}  // namespace sim::gnss
