/*
 * Prepares a run directory and checks that its folders exist and that commands are looked up there
 * first. Each test sets or clears RUZA_ROOT before calling prepareRunRoot, which creates the
 * folders and puts the tool folder in front of PATH. A command started afterwards by name
 * therefore finds a tool placed in that folder before the machine's own.
 */
#include "platform/RunRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "hal/linux/CommandExecutor.h"
#include "tests/support/RuzaProcess.h"

namespace {

bool isDir(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Settings are read once per process; each test case runs in its own process.
TEST(RunRoot, FixedFoldersAndToolFolderFirstOnPath) {
  testsupport::RunDirectory dir;
  setenv("RUZA_ROOT", dir.path().c_str(), 1);
  // A known PATH lets the result be compared in full, which also shows a second prepareRunRoot
  // call adding no second entry.
  setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_TRUE(platform::prepareRunRoot());
  for (const char* folder : {"/dev", "/sys/class/uio", "/tmp", "/mnt", "/bin"}) {
    EXPECT_TRUE(isDir(dir.path() + folder)) << folder;
  }
  EXPECT_EQ(platform::toolFolder(), dir.path() + "/bin");
  EXPECT_EQ(std::string(getenv("PATH")), dir.path() + "/bin:/usr/bin:/bin");
  // Once is enough.
  ASSERT_TRUE(platform::prepareRunRoot());
  EXPECT_EQ(std::string(getenv("PATH")), dir.path() + "/bin:/usr/bin:/bin");
}

TEST(RunRoot, InstalledToolShadowsTheMachinesOwn) {
  testsupport::RunDirectory dir;
  setenv("RUZA_ROOT", dir.path().c_str(), 1);
  ASSERT_TRUE(platform::prepareRunRoot());
  std::string script = dir.path() + "/fake-reboot.sh";
  std::ofstream(script) << "#!/bin/sh\necho simulated reboot \"$@\"\n";
  chmod(script.c_str(), 0755);
  // The link must exist before the command runs, or the search would go on to the machine's real
  // reboot.
  ASSERT_EQ(symlink(script.c_str(), (platform::toolFolder() + "/reboot").c_str()), 0);
  CommandExecutor executor(64);
  ASSERT_EQ(executor.load("reboot now", true, false), RESULT_OK);
  ASSERT_EQ(executor.execute(), RESULT_OK);
  EXPECT_STREQ(reinterpret_cast<const char*>(executor.getReadBuffer().data()),
               "simulated reboot now\n");
}

TEST(RunRoot, WithoutRunDirectoryNothingIsMade) {
  unsetenv("RUZA_ROOT");
  EXPECT_FALSE(platform::prepareRunRoot());
  EXPECT_EQ(platform::toolFolder(), "");
}
