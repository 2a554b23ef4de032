#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>

#include "tests/support/LogLines.h"
#include "tests/support/RuzaProcess.h"

using testsupport::RunDirectory;
using testsupport::RuzaProcess;

namespace {

void expectBanner(const std::vector<std::string>& lines) {
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "-- KELU RUZA --");
  EXPECT_EQ(lines[1], "-- Compiled for Linux (Xiphos Q7S FM) --");
  EXPECT_EQ(lines[2], "-- RUZA v1.13.0 | VOLN v5.0.0 --");
  EXPECT_TRUE(std::regex_match(lines[3],
                               std::regex(R"(-- [A-Z][a-z]{2} [ 0-9]\d \d{4} \d{2}:\d{2}:\d{2} --)")))
      << lines[3];
}

const char* MARKER_WARNING =
    "File /tmp/ruza-running exists so the software might already be running. Check if obsw "
    "systemd service has been stopped.";

}  // namespace

TEST(StartupProcess, MarkerFileStopsTheStart) {
  struct Case {
    const char* what;
    void (*make)(const RunDirectory&);
  } cases[] = {
      {"regular file", [](const RunDirectory& d) { d.touch("tmp/ruza-running"); }},
      {"directory", [](const RunDirectory& d) { d.makeDir("tmp/ruza-running"); }},
      {"dangling link",
       [](const RunDirectory& d) {
         d.makeDir("tmp");
         ASSERT_EQ(symlink("/nonexistent/target", (d.path() + "/tmp/ruza-running").c_str()), 0);
       }},
  };
  for (const auto& c : cases) {
    RunDirectory dir;
    c.make(dir);
    RuzaProcess ruza(dir.path());
    EXPECT_EQ(ruza.waitForExit(), 254) << c.what;
    auto lines = ruza.lines();
    expectBanner(lines);
    ASSERT_EQ(lines.size(), 5u) << c.what << "\n" << ruza.output();
    EXPECT_EQ(lines[4].rfind("\x1b[35mWARNING\x1b[0m | ", 0), 0u);
    EXPECT_NE(lines[4].find(MARKER_WARNING), std::string::npos);
    EXPECT_EQ(ruza.output().find("Building global objects.."), std::string::npos);
  }
}

TEST(StartupProcess, WithoutMarkerTheStartRunsItsPhasesInOrder) {
  RunDirectory dir;
  RuzaProcess ruza(dir.path());
  ASSERT_TRUE(ruza.waitForOutput("Tasks started..")) << ruza.output();
  expectBanner(ruza.lines());
  std::string out = ruza.output();
  size_t building = out.find("Building global objects..");
  size_t init = out.find("Initializing all objects..");
  size_t starting = out.find("Starting tasks..");
  size_t started = out.find("Tasks started..");
  EXPECT_LT(building, init);
  EXPECT_LT(init, starting);
  EXPECT_LT(starting, started);
  // Every object finds what it needs, the housekeeping destination included.
  EXPECT_EQ(out.find("failed to initialize"), std::string::npos) << out;
  // It keeps running after start-up.
  EXPECT_EQ(ruza.waitForExit(std::chrono::milliseconds(300)), -1);
}

// A run directory that cannot be made or written stops the start with one line: the host never
// falls back on the machine's own paths.
TEST(StartupProcess, UnusableRunDirectoryStopsTheStart) {
  RunDirectory dir;
  dir.touch("plain-file");
  // Below a regular file nothing can be made, whoever runs the test.
  RuzaProcess ruza(dir.path() + "/plain-file/root");
  EXPECT_EQ(ruza.waitForExit(), 3) << ruza.output();
  std::string out = ruza.output();
  size_t errors = 0;
  for (size_t at = out.find("ERROR"); at != std::string::npos; at = out.find("ERROR", at + 1)) {
    errors++;
  }
  EXPECT_EQ(errors, 1u) << out;
  EXPECT_NE(testsupport::withoutPreambles(out).find(
                "startRuza: Run directory not usable (" + dir.path() +
                "/plain-file/root cannot be written: Not a directory), not starting\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(ruza.output().find("Building global objects.."), std::string::npos);
}

// With the user's queue memory budget nearly gone, queues cannot be opened: the start fails
// with one line naming what failed and a non-zero status, and never says "Tasks started..".
TEST(StartupProcess, QueuesThatCannotBeOpenedFailTheStart) {
  RunDirectory dir;
  rlimit tiny{};
  ASSERT_EQ(getrlimit(RLIMIT_MSGQUEUE, &tiny), 0);
  tiny.rlim_cur = 2048;  // inherited by the child
  ASSERT_EQ(setrlimit(RLIMIT_MSGQUEUE, &tiny), 0);
  RuzaProcess ruza(dir.path());
  EXPECT_EQ(ruza.waitForExit(std::chrono::seconds(60)), 3) << ruza.output();
  std::string out = ruza.output();
  EXPECT_EQ(out.find("Tasks started.."), std::string::npos) << out;
  EXPECT_EQ(out.find("Starting tasks.."), std::string::npos) << out;
  // A line longer than the stream's buffer spills in pieces: read it without the preambles.
  std::string text = testsupport::withoutPreambles(out);
  std::smatch verdict;
  ASSERT_TRUE(std::regex_search(
      text, verdict,
      std::regex("initmission::initMission: Start failed: [1-9][0-9]* message queues? not "
                 "opened, [0-9]+ objects? not initialized(, first [A-Z0-9_]+)?\n")))
      << out;
  EXPECT_EQ(text.find("Start failed"), text.rfind("Start failed")) << out;
  EXPECT_NE(out.find("\x1b[31mERROR"), std::string::npos);
  EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out;
}
