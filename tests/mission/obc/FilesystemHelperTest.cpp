/*
 * Checks that a path on an SD card passes only while that card is mounted, and that the existence
 * test looks at the entry itself. The answers depend on more than the path: the SdCardManager
 * singleton must exist, and the status file below the run root says which card is mounted.
 * Warnings are read back from the captured log.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "mission/obc/FilesystemHelper.h"
#include "mission/obc/SdCardManager.h"
#include "tests/mission/obc/ObcTestRoot.h"

namespace {

TEST(FilesystemHelper, WithoutTheManagerNoPathPasses) {
  // Holds only while nothing in this process has called SdCardManager::singleton(), so this case
  // cannot share a process with one that does.
  ObcTestRoot root;
  EXPECT_EQ(FilesystemHelper::checkPath("/tmp/x"), RESULT_FAILED);
  EXPECT_EQ(root.log().back(), "WARNING: FilesystemHelper::checkPath: Invalid SD card manager");
}

TEST(FilesystemHelper, PathsOnACardNeedItMounted) {
  ObcTestRoot root;
  SdCardManager& manager = *SdCardManager::singleton();
  manager.setBlocking(true);
  // The status file must be there before the cases run, because the mounted state is taken from
  // it.
  ASSERT_EQ(manager.updateStatusFile(), RESULT_OK);
  struct Case {
    std::string path;
    ReturnCode result;
  };
  const Case cases[] = {
      {root.path("/mnt/sd0/conf/version.txt"), RESULT_OK},
      {root.path("/mnt/sd0"), RESULT_OK},
      {root.path("/mnt/sd1/conf/version.txt"), FilesystemHelper::SD_CARD_NOT_MOUNTED},
      // A prefix counts only at a component boundary.
      {root.path("/mnt/sd1xyz"), RESULT_OK},
      {root.path("/tmp/ls.txt"), RESULT_OK},
      // A board path names the same card as the path this profile opens.
      {"/mnt/sd1/unrooted", FilesystemHelper::SD_CARD_NOT_MOUNTED},
      {"/mnt/sd1", FilesystemHelper::SD_CARD_NOT_MOUNTED},
      {"/mnt/sd0/conf", RESULT_OK},
      {"", RESULT_OK},
  };
  for (const Case& c : cases) EXPECT_EQ(FilesystemHelper::checkPath(c.path), c.result) << c.path;
  // The entries after "/mnt/sd1" pass without a line, so its warning is still the last one.
  EXPECT_EQ(root.log().back(), "WARNING: FilesystemHelper::checkPath: SD card 1 not mounted");
  // Without a status file no card counts as mounted; /tmp paths never read it.
  std::filesystem::remove(root.path("/tmp/sd_status.txt"));
  // The manager is not told of the removal; the changed answer shows that the file is looked up at
  // each check.
  EXPECT_EQ(FilesystemHelper::checkPath(root.path("/mnt/sd0/abc")),
            FilesystemHelper::SD_CARD_NOT_MOUNTED);
  EXPECT_EQ(root.log().back(), "WARNING: FilesystemHelper::checkPath: SD card 0 not mounted");
  EXPECT_EQ(FilesystemHelper::checkPath(root.path("/mnt/sd1/a")),
            FilesystemHelper::SD_CARD_NOT_MOUNTED);
  size_t lines = root.log().size();
  EXPECT_EQ(FilesystemHelper::checkPath(root.path("/tmp/a")), RESULT_OK);
  EXPECT_EQ(root.log().size(), lines);
}

TEST(FilesystemHelper, AnythingAtThePathExists) {
  ObcTestRoot root;
  root.board.write("/tmp/file", "x");
  // The target is not created, so the link dangles. It still counts as existing, while its target
  // does not: links are not followed.
  std::filesystem::create_symlink(root.path("/tmp/nowhere"), root.path("/tmp/dangling"));
  EXPECT_EQ(FilesystemHelper::fileExists(root.path("/tmp/file")), RESULT_OK);
  EXPECT_EQ(FilesystemHelper::fileExists(root.path("/tmp")), RESULT_OK);
  EXPECT_EQ(FilesystemHelper::fileExists(root.path("/tmp/dangling")), RESULT_OK);
  EXPECT_EQ(FilesystemHelper::fileExists(root.path("/tmp/nowhere")),
            FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS);
  EXPECT_EQ(FilesystemHelper::fileExists(""), FilesystemHelper::FILE_DOES_NOT_EXIST_ON_FS);
}

}  // namespace
