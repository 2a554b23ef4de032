// Starts ruza, waits for "Tasks started..", then reports start-up time, idle CPU, resident memory,
// the round trip of TC[17,1] to TM[1,7] with randomly phased pings, and the telecommand and
// telemetry rates of a flood over the ground link. Beside it runs a raw program with the same
// thread set (same periods) whose idle cost and token round trip are the baseline.
// Run it inside its own network and IPC namespace (make bench does), so port 7301 is free.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mission/startup/taskTable.h"
#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono;
using testsupport::Bytes;

namespace {

constexpr uint16_t RAW_PORT = 7302;

// Nanoseconds on a CPU of every thread of a process, from each thread's schedstat.
long long cpuNanoseconds(pid_t pid) {
  std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(taskDir.c_str());
  if (dir == nullptr) return -1;
  long long total = 0;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream stat(taskDir + "/" + entry->d_name + "/schedstat");
    long long onCpu = 0;
    if (stat >> onCpu) total += onCpu;
  }
  closedir(dir);
  return total;
}

int threadCount(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

// CPU milliseconds per second of running, over the window.
double idleCpuMsPerSecond(pid_t pid, seconds window) {
  long long before = cpuNanoseconds(pid);
  auto start = steady_clock::now();
  std::this_thread::sleep_for(window);
  long long after = cpuNanoseconds(pid);
  double elapsed = duration<double>(steady_clock::now() - start).count();
  if (before < 0 || after < 0) return -1;
  return static_cast<double>(after - before) / 1e6 / elapsed;
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Sends one TC[17,1] and waits for its TM[1,7]; the round trip in ms, or a negative value.
double ping(int fd, uint16_t seqCount, testsupport::TmStreamDecoder& decoder) {
  Bytes tc = testsupport::encodeTc(17, 1, {}, seqCount);
  auto start = steady_clock::now();
  if (send(fd, tc.data(), tc.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(tc.size())) return -1;
  uint16_t requestId = testsupport::be16(tc, 0);
  uint16_t sequence = testsupport::be16(tc, 2);
  auto deadline = start + seconds(5);
  while (steady_clock::now() < deadline) {
    timeval tv{0, 100000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    uint8_t buf[4096];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n > 0) decoder.feed(buf, static_cast<size_t>(n));
    for (const auto& tm : decoder.take()) {
      if (tm.service == 1 && tm.subservice == 7 && tm.sourceData.size() >= 4 &&
          testsupport::be16(tm.sourceData, 0) == requestId &&
          testsupport::be16(tm.sourceData, 2) == sequence) {
        return duration<double, std::milli>(steady_clock::now() - start).count();
      }
    }
    if (n == 0) return -2;
  }
  return -3;
}


// The raw program: one thread per task of the task table, each waking on absolute deadlines at
// its task's period. The threads named like the tasks on the ping's road pass a token along that
// road: a receiver thread blocked on the socket (the server), DIST, PUS_LOW_PRIO (service 17),
// PUS_VERIF, DIST (the funnel), TCPIP_TMTC_BRIDGE, which writes the reply.
struct RawStage {
  const char* task;
};
constexpr RawStage RAW_ROAD[] = {{"DIST"}, {"PUS_LOW_PRIO"}, {"PUS_VERIF"}, {"DIST"},
                                 {"TCPIP_TMTC_BRIDGE"}};
constexpr int ROAD_LENGTH = sizeof(RAW_ROAD) / sizeof(RAW_ROAD[0]);

std::atomic<int> rawStage{-1};  // -1: no ping on the road; n: waits for stage n
std::atomic<int> rawClient{-1};
std::atomic<uint64_t> rawWakeups{0};

void rawPeriodic(const char* name, double periodSeconds) {
  const long periodNs = static_cast<long>(periodSeconds * 1e9);
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    next.tv_nsec += periodNs;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      next.tv_sec++;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    rawWakeups.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
      int stage = rawStage.load();
      if (stage < 0 || std::string(RAW_ROAD[stage].task) != name) break;
      if (stage == ROAD_LENGTH - 1) {
        uint8_t reply = 1;
        if (send(rawClient.load(), &reply, 1, MSG_NOSIGNAL) != 1) _exit(3);
        rawStage.store(-1);
        break;
      }
      // One stage per cycle, as a packet moves one queue per task cycle.
      rawStage.compare_exchange_strong(stage, stage + 1);
      break;
    }
  }
}

[[noreturn]] void rawProgram() {
  for (const auto& row : tasks::periodicTasks()) std::thread(rawPeriodic, row.name, row.periodSeconds).detach();
  for (const auto& row : tasks::pusTasks()) std::thread(rawPeriodic, row.name, row.periodSeconds).detach();
  for (const auto& row : tasks::fixedTimeslotTasks()) std::thread(rawPeriodic, row.name, row.periodSeconds).detach();
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(RAW_PORT);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listener, 1) != 0) {
    _exit(2);
  }
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) continue;
    rawClient.store(client);
    uint8_t byte = 0;
    while (recv(client, &byte, 1, 0) == 1) {
      int idle = -1;
      rawStage.compare_exchange_strong(idle, 0);
    }
    close(client);
  }
}

int connectTo(uint16_t port, milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(milliseconds(50));
  }
  return -1;
}

// One byte out, one byte back: the round trip of the raw program's road in ms.
double rawPing(int fd) {
  uint8_t byte = 1;
  auto start = steady_clock::now();
  if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) return -1;
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (recv(fd, &byte, 1, 0) != 1) return -3;
  return duration<double, std::milli>(steady_clock::now() - start).count();
}

// Floods the ground link with TC[17,1] for the window, keeping WINDOW of them without a verdict
// on the way (an unbounded flood only fills the socket buffers, which TCP flow control leaves
// unread), reading all the while; then waits until every telecommand has its verdict.
struct FloodFigures {
  size_t sent = 0;
  size_t verdicts = 0;
  size_t rejected = 0;
  size_t completed = 0;
  size_t telemetryDuringFlood = 0;
  double floodSeconds = 0;
  double allAnsweredSeconds = 0;
  double allCompletedSeconds = 0;  // 0: some accepted ping never completed
};

// The decoder is the caller's: the stream goes on after the flood, and a fresh decoder would
// start inside a packet.
FloodFigures flood(int fd, seconds window, testsupport::TmStreamDecoder& decoder) {
  constexpr size_t WINDOW = 100;
  FloodFigures figures;
  auto start = steady_clock::now();
  auto floodEnd = start + window;
  uint16_t seq = 0;
  for (;;) {
    auto now = steady_clock::now();
    bool flooding = now < floodEnd;
    if (!flooding && figures.floodSeconds == 0) {
      figures.floodSeconds = duration<double>(now - start).count();
    }
    if (!flooding && figures.verdicts >= figures.sent && figures.allAnsweredSeconds == 0) {
      figures.allAnsweredSeconds = duration<double>(now - start).count();
    }
    // Every accepted ping still completes; the flood ends when the last one has.
    if (figures.allAnsweredSeconds > 0 &&
        figures.completed >= figures.verdicts - figures.rejected) {
      figures.allCompletedSeconds = duration<double>(now - start).count();
      break;
    }
    if (now > floodEnd + seconds(20)) break;
    while (flooding && figures.sent - figures.verdicts < WINDOW) {
      Bytes tc = testsupport::encodeTc(17, 1, {}, seq);
      seq = static_cast<uint16_t>((seq + 1) & 0x3FFF);
      if (send(fd, tc.data(), tc.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(tc.size())) {
        return figures;
      }
      figures.sent++;
    }
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 10) < 0) break;
    if (pfd.revents & POLLIN) {
      uint8_t buf[65536];
      ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) decoder.feed(buf, static_cast<size_t>(n));
    }
    for (const auto& tm : decoder.take()) {
      if (flooding) figures.telemetryDuringFlood++;
      if (tm.service != 1) continue;
      if (tm.subservice == 1 || tm.subservice == 2) figures.verdicts++;
      if (tm.subservice == 2) figures.rejected++;
      if (tm.subservice == 7) figures.completed++;
    }
  }
  if (figures.allAnsweredSeconds == 0) {
    figures.allAnsweredSeconds = duration<double>(steady_clock::now() - start).count();
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : std::string(RUZA_BINARY_DIR) + "/ruza";
  pid_t raw = fork();
  if (raw == 0) rawProgram();
  testsupport::RunDirectory dir;
  auto start = steady_clock::now();
  testsupport::RuzaProcess ruza(dir.path(), binary);
  int result = 0;
  auto finish = [&](int code) {
    kill(raw, SIGKILL);
    waitpid(raw, nullptr, 0);
    return code;
  };
  if (!ruza.waitForOutput("Tasks started..", seconds(30))) {
    fprintf(stderr, "ruza did not finish start-up:\n%s\n", ruza.output().c_str());
    return finish(1);
  }
  double startupMs = duration<double, std::milli>(steady_clock::now() - start).count();
  printf("start-up time:            %8.1f ms\n", startupMs);
  // Every fixed-timeslot task runs unless start-up dropped it (the GomSpace one always runs).
  int dropped = 0;
  for (const char* verdict :
       {"SPI PST is empty", "Creating SPI PST failed!", "Creating UART PST failed!",
        "Creating GPIO PST failed!", "I2C PST is empty", "Creating I2C PST failed!"}) {
    std::string out = ruza.output();
    for (size_t at = out.find(verdict); at != std::string::npos; at = out.find(verdict, at + 1)) {
      dropped++;
    }
  }
  printf("polling sequences:        %8d of 6 running\n", 6 - dropped);

  // Idle cost from the threads' schedstat (nanoseconds on a CPU): a few seconds measure it as
  // finely as the clock-tick count of half a minute.
  std::this_thread::sleep_for(seconds(1));
  double ruzaIdle = idleCpuMsPerSecond(ruza.pid(), seconds(6));
  double rawIdle = idleCpuMsPerSecond(raw, seconds(6));
  printf("idle CPU (schedstat):     %8.3f ms per second, %d threads\n", ruzaIdle,
         threadCount(ruza.pid()));
  printf("raw thread set:           %8.3f ms per second, %d threads (ratio %.2f)\n", rawIdle,
         threadCount(raw), rawIdle > 0 ? ruzaIdle / rawIdle : 0.0);
  printf("resident memory:          %8ld kB\n", residentKb(ruza.pid()));

  int fd = connectTo(7301, seconds(5));
  int rawFd = connectTo(RAW_PORT, seconds(5));
  if (fd < 0 || rawFd < 0) {
    printf("TC[17,1] round trip:      no ground link on port %s\n", fd < 0 ? "7301" : "7302");
    return finish(1);
  }
  // Pings at random phases of the task cycles: the longest period on the road is 1.6 s.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> phaseMs(0, 1600);
  testsupport::TmStreamDecoder decoder;
  std::vector<double> trips;
  std::vector<double> rawTrips;
  constexpr int PINGS = 8;
  for (uint16_t i = 0; i < PINGS; i++) {
    std::this_thread::sleep_for(milliseconds(phaseMs(random)));
    double ms = ping(fd, i, decoder);
    if (ms < 0) {
      printf("TC[17,1] round trip:      ping %u got no TM[1,7]\n", i);
      result = 1;
      break;
    }
    trips.push_back(ms);
    std::this_thread::sleep_for(milliseconds(phaseMs(random)));
    double rawMs = rawPing(rawFd);
    if (rawMs < 0) {
      printf("raw round trip:           ping %u got no reply\n", i);
      result = 1;
      break;
    }
    rawTrips.push_back(rawMs);
  }
  auto summary = [](std::vector<double>& values, const char* label) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values) sum += v;
    printf("%s median %.1f ms, mean %.1f ms, min %.1f ms, max %.1f ms over %zu pings\n", label,
           values[values.size() / 2], sum / static_cast<double>(values.size()), values.front(),
           values.back(), values.size());
  };
  summary(trips, "TC[17,1] round trip:     ");
  summary(rawTrips, "raw road round trip:     ");

  testsupport::TmStreamDecoder stream;
  FloodFigures figures = flood(fd, seconds(10), stream);
  printf("flood of TC[17,1]:        %zu sent in %.1f s, %zu verdicts (%zu TM[1,2]), %zu TM[1,7], "
         "all answered after %.1f s, all completed after %.1f s\n",
         figures.sent, figures.floodSeconds, figures.verdicts, figures.rejected, figures.completed,
         figures.allAnsweredSeconds, figures.allCompletedSeconds);
  double accepted = static_cast<double>(figures.verdicts - figures.rejected);
  printf("no-loss telecommand rate: %8.1f TC/s answered, %.1f TC/s accepted, %zu without a "
         "verdict\n",
         static_cast<double>(figures.verdicts) / figures.allAnsweredSeconds,
         accepted / figures.allAnsweredSeconds,
         figures.sent > figures.verdicts ? figures.sent - figures.verdicts : 0);
  printf("telemetry during flood:   %8.1f TM/s\n",
         figures.floodSeconds > 0
             ? static_cast<double>(figures.telemetryDuringFlood) / figures.floodSeconds
             : 0.0);
  if (figures.verdicts < figures.sent || figures.allCompletedSeconds == 0) result = 1;
  // The program still answers a ping in its normal time after the flood.
  double afterMs = ping(fd, 0x3000, stream);
  printf("ping after the flood:     %8.1f ms\n", afterMs);
  close(fd);
  close(rawFd);
  return finish(afterMs < 0 ? 1 : result);
}
