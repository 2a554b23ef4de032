#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/RuzaProcess.h"

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The img00 counter of a reboot file; -1 when the file has none.
int img00(const std::string& text) {
  size_t at = text.find("img00: ");
  if (at == std::string::npos) return -1;
  return std::stoi(text.substr(at + 7));
}

// Waits until the reboot file holds the counter; false at the deadline.
bool countReaches(const std::string& path, int wanted) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (img00(readAll(path)) == wanted) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The program is killed at a few dozen moments spread over its start-up, where it writes the
// reboot, version and time files: every kill leaves each file whole, and no boot counter ever
// goes back.
TEST(StateFileKillProcess, AKillDuringStartUpNeverLosesACounter) {
  RunDirectory dir;
  const std::string reboot = dir.path() + "/mnt/sd0/conf/reboot.txt";
  const std::string version = dir.path() + "/mnt/sd0/conf/version.txt";
  auto startedAt = std::chrono::steady_clock::now();
  std::chrono::milliseconds ready{0};
  {
    RuzaProcess ruza(dir.path());
    ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
    ready = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - startedAt);
    ASSERT_TRUE(countReaches(reboot, 1)) << ruza.output();
  }
  int count = 1;
  constexpr int KILLS = 24;
  for (int i = 0; i < KILLS; i++) {
    auto moment = ready * (i + 1) / (KILLS - 4);
    SCOPED_TRACE("kill after " + std::to_string(moment.count()) + " ms");
    {
      RuzaProcess ruza(dir.path());
      std::this_thread::sleep_for(moment);
      kill(ruza.pid(), SIGKILL);
      ruza.waitForExit(10s);
    }
    std::string text = readAll(reboot);
    int now = img00(text);
    // Whole: the last line is there; the count is the old one or one more.
    EXPECT_NE(text.find("\nnext: "), std::string::npos) << text;
    EXPECT_TRUE(now == count || now == count + 1) << count << " then " << now;
    if (now > count) count = now;
    std::string lines = readAll(version);
    EXPECT_TRUE(lines.empty() || std::count(lines.begin(), lines.end(), '\n') == 3) << lines;
  }
  RuzaProcess ruza(dir.path());
  ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  EXPECT_TRUE(countReaches(reboot, count + 1)) << readAll(reboot);
  EXPECT_EQ(ruza.output().find("Recreating reboot file"), std::string::npos);
}

}  // namespace
