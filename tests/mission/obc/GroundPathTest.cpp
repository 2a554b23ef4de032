/*
 * Runs the check for paths from the ground through both ways of resolving them, chosen by the bool
 * parameter. The fixture sets that switch, creates the card manager and writes a status file with
 * card 0 mounted, all of which a check needs beforehand. checkGroundPath fills a GroundPath with
 * the normalised path and an open parent folder, and later opens go through that object. Hostile
 * paths must leave it without a descriptor and the run root unchanged.
 */
#include "mission/obc/GroundPath.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "mission/obc/SdCardManager.h"
#include "tests/mission/obc/HostilePaths.h"
#include "tests/mission/obc/ObcTestRoot.h"

namespace {

using FilesystemHelper::checkGroundPath;
using FilesystemHelper::GroundPath;
using FilesystemHelper::PathRoots;
using FilesystemHelper::PathUse;

// Both resolutions: openat2 beneath the root, and the real path of the parent without it.
class GroundPathCheck : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    FilesystemHelper::setOpenat2Allowed(GetParam());
    SdCardManager::singleton();
    testsupport::BoardRunRoot::run("q7hw sd info all > " + root.path("/tmp/sd_status.txt"));
    std::filesystem::create_directories(root.path("/mnt/sd0/conf"));
    // Shares its first letters with conf, to show that the rules for conf compare whole folder
    // names.
    std::filesystem::create_directories(root.path("/mnt/sd0/confx"));
  }
  // The switch is process-wide, so it is put back for whatever runs next.
  void TearDown() override { FilesystemHelper::setOpenat2Allowed(true); }
  ObcTestRoot root;
};

TEST_P(GroundPathCheck, HostilePathsAreRefusedForEveryUse) {
  std::vector<hostile::Path> table = hostile::paths(root.board);
  // After the table has laid out its links and FIFO, so they are part of the baseline.
  auto before = hostile::snapshot(root.board);
  for (const hostile::Path& p : table) {
    for (PathUse use : {PathUse::READ, PathUse::CHANGE}) {
      SCOPED_TRACE(p.name);
      // New for each check, so a descriptor of -1 cannot be left over from an earlier path.
      GroundPath out;
      ReturnCode result = checkGroundPath(p.path, PathRoots{true, true}, use, "Test", out);
      bool stateFileRead = use == PathUse::READ && FilesystemHelper::isStateFile(p.path);
      if (stateFileRead) {
        // Reading a state file is allowed; only changing it is not.
        EXPECT_EQ(result, RESULT_OK);
        continue;
      }
      EXPECT_TRUE(result == FilesystemHelper::PATH_NOT_ALLOWED ||
                  result == FilesystemHelper::SD_CARD_NOT_MOUNTED)
          << std::hex << result;
      // A refused path must not leave a parent folder open that a later step could use.
      EXPECT_EQ(out.parentFd(), -1);
    }
  }
  EXPECT_EQ(hostile::snapshot(root.board), before);
}

TEST_P(GroundPathCheck, PlainPathsPassNormalisedWithTheirParentOpen) {
  struct Case {
    std::string path;
    PathRoots roots;
    ReturnCode result;
    std::string board;
    std::string name;
  };
  // Default roots cover the cards only: /tmp/ls.txt is refused with {} and passes with {true,
  // true}, while /tmpx stays outside. In conf even reboot.txt.bak is refused, but reboot.txt in
  // confx passes. Doubled slashes and "." drop out, so /mnt/sd0//conf/./x.txt becomes
  // /mnt/sd0/conf/x.txt.
  const Case cases[] = {
      {"/mnt/sd0/conf/x.txt", {}, RESULT_OK, "/mnt/sd0/conf/x.txt", "x.txt"},
      {"/mnt/sd0//conf/./x.txt", {}, RESULT_OK, "/mnt/sd0/conf/x.txt", "x.txt"},
      {"/mnt/sd0", {}, FilesystemHelper::PATH_NOT_ALLOWED, "", ""},  // only to be read
      {"/mnt/sd0/conf/reboot.txt.bak", {}, FilesystemHelper::PATH_NOT_ALLOWED, "", ""},
      {"/mnt/sd0/conf/plpcdu.json", {}, FilesystemHelper::PATH_NOT_ALLOWED, "", ""},
      {"/mnt/sd0/confx/reboot.txt", {}, RESULT_OK, "/mnt/sd0/confx/reboot.txt", "reboot.txt"},
      {"/tmp/ls.txt", {}, FilesystemHelper::PATH_NOT_ALLOWED, "", ""},
      {"/tmp/ls.txt", {true, true}, RESULT_OK, "/tmp/ls.txt", "ls.txt"},
      {"/tmpx/ls.txt", {true, true}, FilesystemHelper::PATH_NOT_ALLOWED, "", ""},
      {"/mnt/sd0/missing/x", {}, RESULT_OK, "/mnt/sd0/missing/x", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    GroundPath out;
    ASSERT_EQ(checkGroundPath(c.path, c.roots, PathUse::CHANGE, "Test", out), c.result);
    // A refused path has no result to look at, which is why those entries leave the last two
    // fields empty.
    if (c.result != RESULT_OK) continue;
    EXPECT_EQ(out.boardPath(), c.board);
    EXPECT_EQ(out.name(), c.name);
    // The path to open lies below the run root, while boardPath keeps the form used on the board.
    EXPECT_EQ(out.openPath(), root.path(c.board));
    // A missing folder leaves nothing open: the operation then finds nothing there.
    EXPECT_EQ(out.parentFd() >= 0, c.path.find("missing") == std::string::npos);
  }
  // The checked path opens as what it is meant to be, and nothing else.
  GroundPath file;
  ASSERT_EQ(checkGroundPath("/mnt/sd0/conf/new.txt", {}, PathUse::CHANGE, "Test", file),
            RESULT_OK);
  // The file does not exist yet: the check passes a new name, and O_CREAT makes it here. The
  // caller owns the descriptor and closes it.
  int fd = file.openRegular(O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0);
  close(fd);
  // The name now holds a regular file, so opening it as a directory has to fail.
  EXPECT_LT(file.openDirectory(), 0);
  GroundPath folder;
  ASSERT_EQ(checkGroundPath("/mnt/sd0/conf", {}, PathUse::CHANGE, "Test", folder), RESULT_OK);
  EXPECT_LT(folder.openRegular(O_WRONLY), 0);
  // Read straight after the failed open, before another call can overwrite errno.
  EXPECT_EQ(errno, EISDIR);
}

// A symbolic link that stays inside the card: openat2 refuses every link on the way, the
// fallback only those that leave the root.
TEST_P(GroundPathCheck, ALinkInsideTheCard) {
  // The link and its target are both on card 0, so following it never leaves the root.
  std::filesystem::create_directory_symlink(root.path("/mnt/sd0/conf"),
                                            root.path("/mnt/sd0/alias"));
  GroundPath out;
  ReturnCode result = checkGroundPath("/mnt/sd0/alias/x.txt", {}, PathUse::CHANGE, "Test", out);
  EXPECT_EQ(result, GetParam() ? FilesystemHelper::PATH_NOT_ALLOWED : RESULT_OK);
}

INSTANTIATE_TEST_SUITE_P(Resolution, GroundPathCheck, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Names the two runs in the test output; googletest needs these names
                           // unique and without spaces.
                           return info.param ? std::string("Openat2") : std::string("Realpath");
                         });

}  // namespace
