// Starts ruza, waits for "Tasks started..", then reports start-up time, idle CPU per second of
// running, resident memory and the round trip of TC[17,1] to TM[1,7] over the ground link.
// Run it inside its own network and IPC namespace (make bench does), so port 7301 is free.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PusTestCodec.h"
#include "tests/support/RuzaProcess.h"

using namespace std::chrono;
using testsupport::Bytes;

namespace {

// user + system clock ticks of a process.
long cpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = content.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(content.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; i++) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int connectGround(milliseconds timeout) {
  auto deadline = steady_clock::now() + timeout;
  while (steady_clock::now() < deadline) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(7301);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(milliseconds(50));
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

}  // namespace

int main(int argc, char** argv) {
  std::string binary = argc > 1 ? argv[1] : std::string(RUZA_BINARY_DIR) + "/ruza";
  testsupport::RunDirectory dir;
  auto start = steady_clock::now();
  testsupport::RuzaProcess ruza(dir.path(), binary);
  if (!ruza.waitForOutput("Tasks started..", seconds(30))) {
    fprintf(stderr, "ruza did not finish start-up:\n%s\n", ruza.output().c_str());
    return 1;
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

  std::this_thread::sleep_for(seconds(1));
  long ticksBefore = cpuTicks(ruza.pid());
  auto idleStart = steady_clock::now();
  std::this_thread::sleep_for(seconds(5));
  long ticksAfter = cpuTicks(ruza.pid());
  double idleSeconds = duration<double>(steady_clock::now() - idleStart).count();
  double cpuMsPerSecond =
      static_cast<double>(ticksAfter - ticksBefore) * 1000.0 / sysconf(_SC_CLK_TCK) / idleSeconds;
  printf("idle CPU (user+system):   %8.2f ms per second (%.2f %%)\n", cpuMsPerSecond,
         cpuMsPerSecond / 10.0);
  printf("resident memory:          %8ld kB\n", residentKb(ruza.pid()));

  int fd = connectGround(seconds(5));
  if (fd < 0) {
    printf("TC[17,1] round trip:      no ground link on port 7301\n");
    return 0;
  }
  testsupport::TmStreamDecoder decoder;
  std::vector<double> trips;
  for (uint16_t i = 0; i < 20; i++) {
    double ms = ping(fd, i, decoder);
    if (ms < 0) {
      printf("TC[17,1] round trip:      ping %u got no TM[1,7]\n", i);
      break;
    }
    trips.push_back(ms);
  }
  close(fd);
  if (!trips.empty()) {
    std::sort(trips.begin(), trips.end());
    printf("TC[17,1] round trip:      median %.1f ms, min %.1f ms, max %.1f ms over %zu pings\n",
           trips[trips.size() / 2], trips.front(), trips.back(), trips.size());
  }
  return 0;
}
