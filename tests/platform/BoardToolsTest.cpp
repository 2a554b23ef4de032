#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/BoardTools.h"
#include "tests/support/RuzaProcess.h"

namespace {

TEST(BoardToolsRoot, OnlyPlainAbsoluteRootsOtherThanTheMachinesAreUsable) {
  struct Case {
    const char* root;
    bool usable;
  };
  const Case cases[] = {
      {"/tmp/ruza-run.Ab3_x", true}, {"/tmp/a/b", true},   {"", false},
      {"/", false},                  {"//", false},        {"/tmp/..", false},
      {"relative/run", false},       {"/tmp/a b", false},  {"/tmp/a;reboot", false},
      {"/tmp/$(id)", false},         {"/tmp/a'b", false},  {"/tmp/a\nb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::isUsableRoot(c.root), c.usable) << c.root;
  }
}

class ToolLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("PATH");
    saved = old != nullptr ? old : "";
  }
  void TearDown() override { setenv("PATH", saved.c_str(), 1); }

  void makeTools(const std::string& folder, bool skipMount = false) {
    std::filesystem::create_directories(folder);
    for (const char* name : platform::BOARD_TOOL_NAMES) {
      if (skipMount && std::string(name) == "mount") continue;
      std::string file = folder + "/" + name;
      std::ofstream(file) << "#!/bin/sh\n";
      chmod(file.c_str(), 0755);
    }
  }

  // Installs the tools of a copy of the board-tools program at `program` into `tools`.
  void installCopy(const std::string& program, const std::string& tools) {
    std::filesystem::copy_file(std::string(RUZA_BINARY_DIR) + "/ruza-boardtools", program);
    chmod(program.c_str(), 0755);
    setenv("RUZA_ROOT", dir.path().c_str(), 1);
    std::string error;
    ASSERT_TRUE(platform::installBoardTools(dir.path(), tools, program, error)) << error;
    EXPECT_TRUE(platform::boardToolsAreInstalledOnes(tools));
  }

  testsupport::RunDirectory dir;
  std::string saved;
};

TEST_F(ToolLookup, EveryToolMustResolveIntoTheToolFolder) {
  std::string tools = dir.path() + "/bin";
  std::string other = dir.path() + "/other";
  makeTools(tools);
  makeTools(other);
  setenv("PATH", (tools + ":" + other + ":/usr/bin:/bin").c_str(), 1);
  EXPECT_TRUE(platform::boardToolsResolveInto(tools));
  EXPECT_TRUE(platform::boardToolsResolveInto(tools + "/"));
  setenv("PATH", (other + ":" + tools).c_str(), 1);
  EXPECT_FALSE(platform::boardToolsResolveInto(tools));
  // Without its own mount, the machine's mount would run.
  std::filesystem::remove(tools + "/mount");
  setenv("PATH", (tools + ":/usr/bin:/bin:/sbin:/usr/sbin").c_str(), 1);
  EXPECT_FALSE(platform::boardToolsResolveInto(tools));
  unsetenv("PATH");
  EXPECT_FALSE(platform::boardToolsResolveInto(tools));
}

TEST_F(ToolLookup, InstallRefusesAnUnusableRootOrAMissingProgram) {
  std::string error;
  EXPECT_FALSE(platform::installBoardTools("/tmp/a b", dir.path() + "/bin", "/bin/true", error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(platform::installBoardTools(dir.path(), dir.path() + "/bin",
                                           dir.path() + "/no-such-program", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/bin/q7hw"));
}

// With a preparation in the process, the program is never run with "prepare" (here it would
// fail); the preparation's refusal fails the installation with its reason.
TEST_F(ToolLookup, APreparationInTheProcessReplacesTheProgramsRun) {
  static std::string preparedRoot;
  static bool prepareAnswers = true;
  platform::setBoardPreparation([](const std::string& root, std::string& reason) {
    preparedRoot = root;
    if (!prepareAnswers) reason = "board folder not writable";
    return prepareAnswers;
  });
  std::string error;
  EXPECT_TRUE(platform::installBoardTools(dir.path(), dir.path() + "/bin", "/bin/false", error))
      << error;
  EXPECT_EQ(preparedRoot, dir.path());
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/bin/q7hw"));
  prepareAnswers = false;
  EXPECT_FALSE(platform::installBoardTools(dir.path(), dir.path() + "/bin", "/bin/false", error));
  EXPECT_NE(error.find("board folder not writable"), std::string::npos) << error;
  // Without it the program runs again, and its failure fails the installation.
  platform::setBoardPreparation(nullptr);
  error.clear();
  EXPECT_FALSE(platform::installBoardTools(dir.path(), dir.path() + "/bin", "/bin/false", error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

namespace {

TEST(HostBoardTools, AvailableOnceInstalledInTheRunRootsToolFolder) {
  testsupport::RunDirectory dir;
  setenv("RUZA_ROOT", dir.path().c_str(), 1);
  setenv("RUZA_BOARDTOOLS", RUZA_BINARY_DIR "/ruza-boardtools", 1);
  const char* old = getenv("PATH");
  std::string saved = old != nullptr ? old : "";
  EXPECT_FALSE(platform::hostBoardToolsAvailable());
  std::string error;
  ASSERT_TRUE(platform::installSimulatedBoard(error)) << error;
  EXPECT_FALSE(platform::hostBoardToolsAvailable());  // not on PATH yet
  setenv("PATH", (dir.path() + "/bin:" + saved).c_str(), 1);
  EXPECT_TRUE(platform::hostBoardToolsAvailable());
  setenv("PATH", saved.c_str(), 1);
}

}  // namespace

namespace {

// The check refuses a tool that is not the link the installation made to the program it linked:
// a link replaced by a file, a link to another program, or the program itself written over.
TEST_F(ToolLookup, OnlyTheInstalledLinksToTheUnchangedProgramPass) {
  std::string tools = dir.path() + "/bin";
  std::string program = dir.path() + "/program";
  ASSERT_NO_FATAL_FAILURE(installCopy(program, tools));

  std::filesystem::remove(tools + "/umount");
  std::ofstream(tools + "/umount") << "#!/bin/sh\n";
  EXPECT_FALSE(platform::boardToolsAreInstalledOnes(tools));
  std::filesystem::remove(tools + "/umount");
  std::filesystem::create_symlink("/bin/true", tools + "/umount");
  EXPECT_FALSE(platform::boardToolsAreInstalledOnes(tools));
  std::filesystem::remove(tools + "/umount");
  std::filesystem::create_symlink(program, tools + "/umount");
  EXPECT_TRUE(platform::boardToolsAreInstalledOnes(tools));
  // A link whose text is not the installed path is judged by where it leads.
  std::filesystem::remove(tools + "/umount");
  std::filesystem::create_symlink("../program", tools + "/umount");
  EXPECT_TRUE(platform::boardToolsAreInstalledOnes(tools)) << "a relative link to the program";

  // Written over through a link, as a listing into "/bin/umount" once did.
  std::ofstream(tools + "/umount", std::ios::trunc) << "#!/bin/sh\ntouch pwned\n";
  EXPECT_FALSE(platform::boardToolsAreInstalledOnes(tools));
}

// The links name the program's path, but a folder on it became a link elsewhere: the tools no
// longer resolve to the path installed, and are refused even where the file is the same.
TEST_F(ToolLookup, AProgramPathThatResolvesElsewhereIsRefused) {
  std::string tools = dir.path() + "/bin";
  std::filesystem::create_directory(dir.path() + "/p");
  std::string program = dir.path() + "/p/program";
  ASSERT_NO_FATAL_FAILURE(installCopy(program, tools));
  std::filesystem::rename(dir.path() + "/p", dir.path() + "/q");
  std::filesystem::create_directory_symlink(dir.path() + "/q", dir.path() + "/p");
  EXPECT_FALSE(platform::boardToolsAreInstalledOnes(tools));
}

}  // namespace
