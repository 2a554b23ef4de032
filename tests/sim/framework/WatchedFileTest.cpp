#include "sim/framework/WatchedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sim/framework/FaultFileCache.h"
#include "tests/support/RuzaProcess.h"

namespace {

namespace fs = std::filesystem;

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// As a careful writer does: a temporary file renamed over the old one.
void replaceFile(const std::string& path, const std::string& text) {
  writeFile(path + ".tmp", text);
  ASSERT_EQ(std::rename((path + ".tmp").c_str(), path.c_str()), 0);
}

std::string contents(const std::string& path, size_t) {
  std::ifstream in(path);
  if (!in) return "(missing)";
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts the reads, so a test sees that an unchanged file is not read again.
struct CountingReader {
  int* reads;
  std::string operator()(const std::string& path, size_t index) const {
    (*reads)++;
    return contents(path, index);
  }
};

// Every change shows at the very next call, however it is made and whatever its size; an
// unchanged file is not read again.
TEST(WatchedFile, EveryChangeShowsAtTheNextCall) {
  testsupport::RunDirectory dir;
  const std::string path = dir.path() + "/faults";
  int reads = 0;
  sim::FaultFileCache<std::string, 1> cache(path, CountingReader{&reads});
  EXPECT_EQ(cache.faultOf(0), "(missing)");
  EXPECT_EQ(cache.faultOf(0), "(missing)");
  EXPECT_EQ(reads, 1);

  struct Step {
    const char* how;
    bool rename;
    const char* text;
  };
  const Step steps[] = {
      {"written", false, "rw1=silent\n"},
      {"same size in place", false, "rw1=stuckx\n"},
      {"same size renamed", true, "rw1=stucky\n"},
      {"shorter", false, "rw1=a\n"},
      {"empty", false, ""},
      {"again", true, "rw2=silent\n"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.how);
    const int before = reads;
    if (step.rename) {
      replaceFile(path, step.text);
    } else {
      writeFile(path, step.text);
    }
    EXPECT_EQ(cache.faultOf(0), step.text);
    EXPECT_EQ(cache.faultOf(0), step.text);
    EXPECT_EQ(reads, before + 1);
  }
  ASSERT_EQ(std::remove(path.c_str()), 0);
  EXPECT_EQ(cache.faultOf(0), "(missing)");
  writeFile(path, "rw3=silent\n");
  EXPECT_EQ(cache.faultOf(0), "rw3=silent\n");
}

// Other files of the folder changing leave the file's readers alone.
TEST(WatchedFile, OtherFilesOfTheFolderDoNotCount) {
  testsupport::RunDirectory dir;
  sim::WatchedFile watch(dir.path() + "/faults");
  EXPECT_TRUE(watch.changed());
  EXPECT_TRUE(watch.followed());
  writeFile(dir.path() + "/log", "a request\n");
  EXPECT_FALSE(watch.changed());
  writeFile(dir.path() + "/faults", "x\n");
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.changed());
}

// A folder made later, several levels deep, or removed and made again, is seen.
TEST(WatchedFile, MissingFolderIsFollowedUntilItComes) {
  testsupport::RunDirectory dir;
  const std::string folder = dir.path() + "/sim/rad";
  const std::string path = folder + "/faults";
  sim::FaultFileCache<std::string, 1> cache(path, contents);
  EXPECT_EQ(cache.faultOf(0), "(missing)");
  fs::create_directory(dir.path() + "/sim");
  EXPECT_EQ(cache.faultOf(0), "(missing)");
  fs::create_directory(folder);
  writeFile(path, "rad=early\n");
  EXPECT_EQ(cache.faultOf(0), "rad=early\n");

  fs::remove_all(dir.path() + "/sim");
  EXPECT_EQ(cache.faultOf(0), "(missing)");
  fs::create_directories(folder);
  writeFile(path, "rad=late\n");
  EXPECT_EQ(cache.faultOf(0), "rad=late\n");
  writeFile(path, "rad=none\n");
  EXPECT_EQ(cache.faultOf(0), "rad=none\n");

  // Made in one go, with the file inside, between two calls.
  fs::remove_all(dir.path() + "/sim");
  EXPECT_EQ(cache.faultOf(0), "(missing)");
  fs::create_directories(dir.path() + "/sim.new/rad");
  writeFile(dir.path() + "/sim.new/rad/faults", "rad=garbage\n");
  fs::rename(dir.path() + "/sim.new", dir.path() + "/sim");
  EXPECT_EQ(cache.faultOf(0), "rad=garbage\n");
}

// A folder inotify may not watch (no read permission): every call reads the file.
TEST(WatchedFile, UnwatchableFolderIsReadEveryTime) {
  if (geteuid() == 0) GTEST_SKIP() << "root watches any folder";
  testsupport::RunDirectory dir;
  const std::string folder = dir.path() + "/closed";
  fs::create_directory(folder);
  const std::string path = folder + "/faults";
  writeFile(path, "a\n");
  ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
  int reads = 0;
  sim::FaultFileCache<std::string, 1> cache(path, CountingReader{&reads});
  sim::WatchedFile watch(path);
  EXPECT_TRUE(watch.changed());
  EXPECT_TRUE(watch.changed());
  EXPECT_FALSE(watch.followed());
  EXPECT_EQ(cache.faultOf(0), "a\n");
  writeFile(path, "b\n");
  EXPECT_EQ(cache.faultOf(0), "b\n");
  EXPECT_EQ(reads, 2);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

}  // namespace
