#include "sim/gnss/GpsdProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace sim::gnss {

namespace {

pid_t keptGpsd = -1;

sigset_t termOnly() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  return term;
}

// The keeper's end: gpsd is asked to end and waited for (async-signal-safe calls only).
[[noreturn]] void endKeptGpsd(int) {
  if (keptGpsd > 0) {
    kill(keptGpsd, SIGTERM);
    int status = 0;
    while (waitpid(keptGpsd, &status, 0) < 0 && errno == EINTR) {
    }
  }
  _exit(0);
}

// The keeper process: starts gpsd after delayMs, then blocks until the caller's end of the link
// closes, SIGTERM comes, or gpsd ends by itself. SIGTERM is blocked on entry.
[[noreturn]] void keepGpsd(int link, const char* program, const char* port, const char* device,
                           const char* logPath, unsigned delayMs, const sigset_t& callerMask) {
  // The keeper runs no program, so it would hold every descriptor of the caller (the GNSS line's
  // master among them) until gpsd ends: it keeps the standard ones and its link only.
  if (link > 3) close_range(3, static_cast<unsigned>(link) - 1, 0);
  close_range(static_cast<unsigned>(link) + 1, ~0U, 0);
  struct sigaction action {};
  action.sa_handler = endKeptGpsd;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  const pid_t gpsd = fork();
  if (gpsd < 0) _exit(126);
  if (gpsd == 0) {
    sigprocmask(SIG_SETMASK, &callerMask, nullptr);
    signal(SIGTERM, SIG_DFL);
    int log = open(logPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    if (delayMs > 0) {
      timespec wait{static_cast<time_t>(delayMs / 1000), static_cast<long>(delayMs % 1000) * 1000000};
      while (nanosleep(&wait, &wait) != 0) {
      }
    }
    execl(program, "gpsd", "-N", "-n", "-b", "-S", port, device, static_cast<char*>(nullptr));
    _exit(127);
  }
  keptGpsd = gpsd;
  const int gpsdEnds = static_cast<int>(syscall(SYS_pidfd_open, gpsd, 0));
  const sigset_t term = termOnly();
  sigprocmask(SIG_UNBLOCK, &term, nullptr);
  pollfd waits[2] = {{link, POLLIN, 0}, {gpsdEnds, POLLIN, 0}};
  while (poll(waits, gpsdEnds >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
  }
  if (gpsdEnds >= 0 && (waits[1].revents & POLLIN) != 0 && (waits[0].revents & (POLLIN | POLLHUP)) == 0) {
    int status = 0;
    waitpid(gpsd, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  endKeptGpsd(0);
}

}  // namespace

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
  int link[2];
  if (pipe2(link, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  const pid_t parent = getpid();
  // gpsd drops its privileges, which clears a parent-death signal: a keeper process of ours
  // stands between, ends gpsd when the caller ends (the pipe's end closes, even on SIGKILL) or
  // when stopped, and waits for it, so no gpsd outlives the run and holds its namespaces.
  const sigset_t term = termOnly();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &term, &before);
  child = fork();
  if (child < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(link[0]);
    close(link[1]);
    return false;
  }
  if (child == 0) {
    close(link[1]);
    // A name of its own, so a kill by the caller's name ends the caller, not the keeper.
    prctl(PR_SET_NAME, "gpsd-keeper");
    if (dieWithCaller) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
    }
    keepGpsd(link[0], program.c_str(), port.c_str(), device.c_str(),
             logPath.empty() ? "/dev/null" : logPath.c_str(), delayMs, before);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(link[0]);
  keeperLink = link[1];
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
  // The keeper ends gpsd and waits for it before it ends itself.
  kill(child, SIGTERM);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
  close(keeperLink);
  keeperLink = -1;
}

}  // namespace sim::gnss
