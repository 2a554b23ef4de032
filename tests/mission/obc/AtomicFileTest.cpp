#include "mission/obc/AtomicFile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/RuzaProcess.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The contents of write number n: long enough that a write takes more than one system call's
// worth of time on a slow card.
std::string contentsOf(int n) { return std::string(20000, static_cast<char>('a' + n % 26)) + "\n"; }

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporary) {
  testsupport::RunDirectory dir;
  const std::string path = dir.path() + "/state.txt";
  ASSERT_TRUE(atomicfile::replace(path, "one\n"));
  ASSERT_TRUE(atomicfile::replace(path, "two\n"));
  EXPECT_EQ(readAll(path), "two\n");
  EXPECT_NE(access(atomicfile::temporaryOf(path).c_str(), F_OK), 0);
  ASSERT_TRUE(atomicfile::replaceKeepingCopy(path, "three\n"));
  EXPECT_EQ(readAll(atomicfile::keptCopyOf(path)), "three\n");
  // A folder that does not exist: nothing written, errno tells why.
  errno = 0;
  EXPECT_FALSE(atomicfile::replace(dir.path() + "/missing/state.txt", "x"));
  EXPECT_EQ(errno, ENOENT);
  // A folder that takes no new file: the old contents stand.
  chmod(dir.path().c_str(), 0555);
  bool stored = atomicfile::replace(path, "four\n");
  chmod(dir.path().c_str(), 0755);
  if (geteuid() != 0) {
    EXPECT_FALSE(stored);
    EXPECT_EQ(readAll(path), "three\n");
  }
}

// A writer killed at any moment leaves the file with one complete set of contents.
TEST(AtomicFile, AKillAtAnyMomentLeavesACompleteFile) {
  testsupport::RunDirectory dir;
  const std::string path = dir.path() + "/state.txt";
  ASSERT_TRUE(atomicfile::replace(path, contentsOf(0)));
  std::set<std::string> complete;
  for (int n = 0; n < 26; n++) complete.insert(contentsOf(n));
  for (int round = 0; round < 40; round++) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 1;; n++) atomicfile::replace(path, contentsOf(n));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 137 * round));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(complete.count(readAll(path)), 1u) << "round " << round;
  }
}

}  // namespace
