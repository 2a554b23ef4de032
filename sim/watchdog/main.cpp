#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/BoardTools.h"
#include "platform/HostSettings.h"

// The board's external watchdog reader, simulated: a process of its own that makes the FIFO
// "<root>/tmp/watchdog-pipe", reads it and logs every byte and every gap of more than 8 s to
// "<root>/sim/watchdog.log". It runs until it is stopped (SIGTERM or SIGINT).
namespace {

volatile sig_atomic_t stopping = 0;

void stop(int) { stopping = 1; }

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr double GAP_S = 8.0;

}  // namespace

int main() {
  const std::string& root = platform::settings().root;
  if (!platform::isUsableRoot(root)) {
    fprintf(stderr, "ruza-watchdog: no usable run root (RUZA_ROOT)\n");
    return 1;
  }
  std::string fifo = root + "/tmp/watchdog-pipe";
  std::string logPath = root + "/sim/watchdog.log";
  mkdir((root + "/tmp").c_str(), 0755);
  mkdir((root + "/sim").c_str(), 0755);
  if (mkfifo(fifo.c_str(), 0644) != 0 && errno != EEXIST) {
    fprintf(stderr, "ruza-watchdog: mkfifo %s: %s\n", fifo.c_str(), strerror(errno));
    return 1;
  }
  FILE* log = fopen(logPath.c_str(), "a");
  if (log == nullptr) {
    fprintf(stderr, "ruza-watchdog: %s: %s\n", logPath.c_str(), strerror(errno));
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  double start = now();
  double last = start;
  bool gapLogged = false;
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Only once the reading end is open: a writer may open its end from now on.
  fprintf(log, "%.3f started\n", 0.0);
  fflush(log);
  while (!stopping && fd >= 0) {
    pollfd waiter{fd, POLLIN, 0};
    int ready = poll(&waiter, 1, 200);
    double t = now();
    if (ready > 0 && (waiter.revents & (POLLIN | POLLHUP)) != 0) {
      char buf[64];
      ssize_t n = read(fd, buf, sizeof(buf));
      for (ssize_t i = 0; i < n; i++) {
        fprintf(log, "%.3f byte 0x%02x\n", t - start, static_cast<unsigned char>(buf[i]));
      }
      if (n > 0) {
        last = t;
        gapLogged = false;
      } else if (n == 0) {
        // The writer left: a fresh open waits for the next one without a hang-up pending.
        close(fd);
        fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      }
    }
    if (!gapLogged && t - last > GAP_S) {
      fprintf(log, "%.3f gap of more than 8 s\n", t - start);
      gapLogged = true;
    }
    fflush(log);
  }
  fprintf(log, "%.3f stopped\n", now() - start);
  fclose(log);
  if (fd >= 0) close(fd);
  return 0;
}
