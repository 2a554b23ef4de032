// gpsd as the host run starts it: it must never outlive the process that started it, or it keeps
// that run's namespaces (and their queue budget) alive after the run is gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "sim/gnss/GpsdProcess.h"

namespace {

constexpr const char* PORT = "29471";

bool accepts(const char* port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const bool accepted = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(probe);
  return accepted;
}

bool refusesWithin(const char* port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (accepts(port)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct Pty {
  int master = -1;
  int slave = -1;
  std::string name;
  bool open() {
    char path[128];
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return false;
    name = path;
    return true;
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

class GpsdProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sim::gnss::GpsdProcess::executable().empty()) << "gpsd is not installed";
    ASSERT_TRUE(pty.open());
  }
  Pty pty;
};

TEST_F(GpsdProcessTest, StopEndsGpsdAndFreesThePort) {
  sim::gnss::GpsdProcess gpsd;
  std::string error;
  ASSERT_TRUE(gpsd.start(PORT, pty.name, "", true, 0, error)) << error;
  ASSERT_TRUE(sim::gnss::GpsdProcess::waitUntilListening(PORT, 5000));
  gpsd.stop();
  // stop() waits for gpsd itself, so the port is free at once.
  EXPECT_FALSE(accepts(PORT));
}

// The caller killed outright (no destructor runs): gpsd ends with it all the same, through the
// keeper's link alone and with the parent-death signal too.
TEST_F(GpsdProcessTest, AKilledCallerTakesGpsdWithIt) {
  for (const bool dieWithCaller : {false, true}) {
    SCOPED_TRACE(dieWithCaller ? "dieWithCaller" : "link only");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t caller = fork();
    ASSERT_GE(caller, 0);
    if (caller == 0) {
      close(ready[0]);
      sim::gnss::GpsdProcess gpsd;
      std::string error;
      if (!gpsd.start(PORT, pty.name, "", dieWithCaller, 0, error)) _exit(2);
      if (!sim::gnss::GpsdProcess::waitUntilListening(PORT, 5000)) _exit(3);
      if (write(ready[1], "r", 1) != 1) _exit(4);
      for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    kill(caller, SIGKILL);
    int status = 0;
    waitpid(caller, &status, 0);
    ASSERT_TRUE(started) << "gpsd did not start in the child (exit " << WEXITSTATUS(status) << ")";
    EXPECT_TRUE(refusesWithin(PORT, std::chrono::milliseconds(5000)));
  }
}

}  // namespace
