/*
 * Runs UioMapper against device files and size files that platform::createUioDevice lays down
 * under the fixture's root. The mapper is given plain names such as /dev/uio1, while the helpers
 * reach the same files through root.path(). Values are written on one side, mapping or file, and
 * checked on the other, which proves both the offset and the sharing. The last test damages the
 * input step by step and checks the result, the pointer and the printed line.
 */
#include "hal/linux/UioMapper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "platform/SimulatedUio.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

class UioMapperTest : public ::testing::Test {
 protected:
  // Word `index` of the device file, as a simulator mapping it would see it.
  uint32_t fileWord(const std::string& device, size_t offset) {
    // Reads through its own descriptor, so the value comes from the file and not from the window
    // under test.
    int fd = open(root.path(device).c_str(), O_RDONLY);
    uint32_t word = 0;
    EXPECT_EQ(pread(fd, &word, sizeof(word), static_cast<off_t>(offset)), 4);
    close(fd);
    return word;
  }
  void writeFileWord(const std::string& device, size_t offset, uint32_t word) {
    int fd = open(root.path(device).c_str(), O_RDWR);
    EXPECT_EQ(pwrite(fd, &word, sizeof(word), static_cast<off_t>(offset)), 4);
    close(fd);
  }
  // Replaces the whole text of map 0's size file. The temporary stream closes at the end of the
  // statement, so a mapper built next reads the complete text.
  void writeSizeFile(const std::string& text) {
    std::ofstream(root.path("/sys/class/uio/uio1/maps/map0/size")) << text;
  }

  HostRunRoot root;
  // Map N starts N pages into the device file, so offsets are computed from the host's page size.
  const size_t page = static_cast<size_t>(getpagesize());
};

}  // namespace

TEST_F(UioMapperTest, MapsAreSizedFromSysfsAndSitAtTheirPage) {
  ASSERT_TRUE(platform::createUioDevice("/dev/uio1", {0x100, 0x100, 0x1000}));
  std::ifstream sizeFile(root.path("/sys/class/uio/uio1/maps/map2/size"));
  std::string word;
  sizeFile >> word;
  EXPECT_EQ(word, "0x00001000");
  UioMapper mapper("/dev/uio1", 2);
  size_t size = 0;
  ASSERT_EQ(mapper.getMapSize(&size), RESULT_OK);
  EXPECT_EQ(size, 0x1000u);
  uint32_t* window = nullptr;
  ASSERT_EQ(mapper.getMappedAdress(&window, UioPermissions::READ_WRITE), RESULT_OK);
  ASSERT_NE(window, nullptr);
  window[0] = 0xCAFEF00D;
  // The last word of the map: 0x3FF * 4 = 0xFFC, and 0xFFC + 4 = 0x1000.
  window[0x3FF] = 0x12345678;
  EXPECT_EQ(fileWord("/dev/uio1", 2 * page), 0xCAFEF00Du);
  EXPECT_EQ(fileWord("/dev/uio1", 2 * page + 0xFFC), 0x12345678u);
  // What a simulator writes into the file shows through the mapping.
  writeFileWord("/dev/uio1", 2 * page + 4, 77);
  EXPECT_EQ(window[1], 77u);
}

TEST_F(UioMapperTest, ReadOnlyAndWriteOnlyMaps) {
  ASSERT_TRUE(platform::createUioDevice("/dev/uio1", {0x40, 0x40}));
  writeFileWord("/dev/uio1", 0, 0xA5A5A5A5);
  uint32_t* readOnly = nullptr;
  // The mapper is a temporary that is gone after this statement, so the read below also needs the
  // mapping to outlive it.
  ASSERT_EQ(UioMapper("/dev/uio1", 0).getMappedAdress(&readOnly, UioPermissions::READ_ONLY),
            RESULT_OK);
  EXPECT_EQ(readOnly[0], 0xA5A5A5A5u);
  uint32_t* writeOnly = nullptr;
  ASSERT_EQ(UioMapper("/dev/uio1", 1).getMappedAdress(&writeOnly, UioPermissions::WRITE_ONLY),
            RESULT_OK);
  writeOnly[3] = 0x01020304;
  EXPECT_EQ(fileWord("/dev/uio1", page + 12), 0x01020304u);
  // A size file written with and without the prefix reads the same.
  writeSizeFile("40\n");
  size_t size = 0;
  ASSERT_EQ(UioMapper("/dev/uio1", 0).getMapSize(&size), RESULT_OK);
  // Without a prefix the digits are still hexadecimal: "40" gives 64, not 40.
  EXPECT_EQ(size, 0x40u);
}

TEST_F(UioMapperTest, FailuresGiveTheCodeTheLineAndNoPointer) {
  ASSERT_TRUE(platform::createUioDevice("/dev/uio1", {0x40}));
  struct Case {
    const char* name;
    const char* device;
    const char* sizeText;  // nullptr: leave the size file as created; "": remove it
    // nullptr: the printed text is not checked
    const char* line;
  };
  const Case cases[] = {
      {"missing device", "/dev/uio7", nullptr,
       "UioMapper::getMappedAdress: open error: No such file or directory"},
      {"missing size file", "/dev/uio1", "",
       "UioMapper::getMapSize: Failed to open file /sys/class/uio/uio1/maps/map0/size"},
      {"size 0", "/dev/uio1", "0x0",
       "UioMapper::getMappedAdress: Failed to map physical address of uio device /dev/uio1 and "
       "map0"},
      {"size not a number", "/dev/uio1", "zz",
       "UioMapper::getMapSize: Failed with error code 0to convert size of map0 to integer"},
      {"empty size file", "/dev/uio1", " ", nullptr},
  };
  // The cases share one device and run in order: the size file removed by the second is created
  // again by the third.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.sizeText != nullptr && c.sizeText[0] == '\0') {
      remove(root.path("/sys/class/uio/uio1/maps/map0/size").c_str());
    } else if (c.sizeText != nullptr) {
      writeSizeFile(c.sizeText);
    }
    // A non-null start value, so the nullptr expected below must have been written by the mapper.
    uint32_t dummy = 0;
    uint32_t* window = &dummy;
    testsupport::CaptureStdout capture;
    EXPECT_EQ(UioMapper(c.device, 0).getMappedAdress(&window, UioPermissions::READ_WRITE),
              RESULT_FAILED);
    EXPECT_EQ(window, nullptr);
    auto lines = testsupport::logMessages(capture.text());
    if (c.line != nullptr) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.line);
    }
  }
}
