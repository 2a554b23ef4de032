/*
 * Checks the text that the log streams and the printf-style helpers put on standard output. A
 * stream collects characters until std::endl, then writes them behind a preamble of coloured level
 * name and time; text too long for its buffer spills out earlier without one. Each test captures
 * standard output and compares bytes, with a pattern where the time stands. The four global
 * streams are shared by the tests, so text left unflushed would stay in the stream for later
 * output.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "tests/support/CaptureStdout.h"

using testsupport::CaptureStdout;

namespace {
// Hours, minutes, seconds and milliseconds, always 12 characters; the length check in
// EachLevelHasItsColourAndName counts on that.
const std::string TIME_RE = R"(\d{2}:\d{2}:\d{2}\.\d{3})";
}

TEST(ServiceInterface, InfoLineIsPrefixedWithColouredPreamble) {
  CaptureStdout capture;
  infoStream << "Foo::bar: hello" << std::endl;
  std::string out = capture.text();
  std::regex expected("^\x1b\\[32mINFO\x1b\\[0m \\| " + TIME_RE + " \\| Foo::bar: hello\n$");
  EXPECT_TRUE(std::regex_match(out, expected)) << out;
}

// The stream is reached through a function pointer, to which the captureless lambdas in the table
// convert.
struct LevelCase {
  ServiceInterfaceStream* (*stream)();
  const char* colour;
  const char* name;
};

TEST(ServiceInterface, EachLevelHasItsColourAndName) {
  const LevelCase cases[] = {
      {[] { return &debugStream; }, "\x1b[36m", "DEBUG"},
      {[] { return &infoStream; }, "\x1b[32m", "INFO"},
      {[] { return &warningStream; }, "\x1b[35m", "WARNING"},
      {[] { return &errorStream; }, "\x1b[31m", "ERROR"},
  };
  for (const auto& c : cases) {
    CaptureStdout capture;
    *c.stream() << "x" << std::endl;
    std::string out = capture.text();
    std::string prefix = std::string(c.colour) + c.name + "\x1b[0m | ";
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << c.name << ": " << out;
    // colour + name + reset + " | " + 12 time chars + " | "
    EXPECT_EQ(out.size(), prefix.size() + 12 + 3 + 2) << c.name;
  }
}

TEST(ServiceInterface, UnflushedTextStaysInBuffer) {
  CaptureStdout capture;
  warningStream << "pending";
  EXPECT_EQ(capture.text(), "");
  warningStream << std::endl;
  EXPECT_NE(capture.text().find("pending\n"), std::string::npos);
}

TEST(ServiceInterface, LongLineSpillsWithoutPreambleAfterFirstFlush) {
  CaptureStdout capture;
  debugStream << "first" << std::endl;
  size_t afterFirst = capture.text().size();
  std::string line(200, 'a');
  // A repeating alphabet instead of one letter, so that a cut in the wrong place changes the text
  // on both sides of it.
  for (size_t i = 0; i < line.size(); i++) line[i] = static_cast<char>('a' + i % 26);
  debugStream << line;
  std::string spilled = capture.text().substr(afterFirst);
  // Of the 200 characters, 124 leave at once without a preamble. The other 76 wait for std::endl
  // and then get one, as if they were a line of their own.
  EXPECT_EQ(spilled, line.substr(0, 124));
  debugStream << std::endl;
  std::string rest = capture.text().substr(afterFirst + 124);
  std::regex expected("^\x1b\\[36mDEBUG\x1b\\[0m \\| " + TIME_RE + " \\| " + line.substr(124) +
                      "\n$");
  EXPECT_TRUE(std::regex_match(rest, expected)) << rest;
}

TEST(ServiceInterface, FreshStreamHolds124BeforeFirstSpill) {
  CaptureStdout capture;
  // One more than the 124 the stream holds: the last character triggers the spill and goes out
  // with the others.
  std::string line(125, 'z');
  errorStream << line;
  EXPECT_EQ(capture.text(), std::string(125, 'z'));
}

TEST(ServiceInterface, UnknownLevelNameGetsDefaultColour) {
  CaptureStdout capture;
  ServiceInterfaceStream custom("CUSTOM");
  custom << "y" << std::endl;
  EXPECT_EQ(capture.text().rfind("\x1b[0mCUSTOM\x1b[0m | ", 0), 0u);
}

TEST(ServiceInterface, ManyThreadsNeverTearOrLoseLines) {
  constexpr int THREADS = 8;
  constexpr int LINES = 300;
  CaptureStdout capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < LINES; i++) {
        // The number is printed in hex on a stream shared by all threads, so one thread's std::hex
        // or std::dec must not affect another's line.
        infoStream << "Worker::run: thread " << t << " line " << std::hex << i << std::dec
                   << " end" << std::endl;
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(capture.text());
  std::regex lineRe("^\x1b\\[32mINFO\x1b\\[0m \\| " + TIME_RE +
                    " \\| Worker::run: thread (\\d) line ([0-9a-f]+) end$");
  std::set<std::pair<int, int>> seen;
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, lineRe)) << line;
    // Reading the number as hex exposes a wrong base: 16 must appear as "10". Printed as "16" it
    // would be read as 22 and collide with the real 22, leaving the set too small.
    seen.insert({std::stoi(m[1]), std::stoi(m[2], nullptr, 16)});
    count++;
  }
  // The count rules out lost or extra lines; the set size below rules out one line standing in for
  // another.
  EXPECT_EQ(count, THREADS * LINES);
  EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * LINES));
}

TEST(ServiceInterface, PrintfErrorCutsAt123Characters) {
  CaptureStdout capture;
  std::string longText(300, 'q');
  printfError("%s", longText.c_str());
  std::string out = capture.text();
  // The limit covers the preamble as well, so fewer than 123 of the 300 letters come out.
  EXPECT_EQ(out.size(), 123u);
  EXPECT_EQ(out.rfind("\x1b[31mERROR\x1b[0m | ", 0), 0u);
}

TEST(ServiceInterface, PrintOsErrorFormatsTheSystemText) {
  CaptureStdout capture;
  errno = ENOENT;
  printOsError("MessageQueue", "open", "mq_open");
  std::string out = capture.text();
  EXPECT_NE(out.find("\x1b[31mERROR"), std::string::npos);
  EXPECT_NE(out.find("MessageQueue::open: mq_open error: No such file or directory\n"),
            std::string::npos)
      << out;
  // A null function name is accepted, and no "A::" may appear in the output.
  printOsError("A", nullptr, "c");
  errno = EINVAL;
  printOsError("Task", "start", "pthread_create", 1);
  std::string all = capture.text();
  EXPECT_NE(all.find("\x1b[35mWARNING"), std::string::npos);
  EXPECT_EQ(all.find("A::"), std::string::npos);
}
