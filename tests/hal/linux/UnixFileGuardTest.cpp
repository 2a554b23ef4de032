/*
 * Checks that UnixFileGuard opens a device for the length of a scope, reports through
 * getOpenResult() and resets the caller's descriptor, and that handleIoctlError prints errno as
 * text. Printed lines are captured and compared whole, level included.
 */
#include "hal/linux/UnixFileGuard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "hal/linux/utility.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

TEST(UnixFileGuard, OpensTheResolvedPathForTheScopeOnly) {
  HostRunRoot root;
  // The guard is given O_RDWR without O_CREAT, so the file has to exist beforehand.
  root.dir.touch("dev/spi-main");
  int fd = -1;
  {
    UnixFileGuard guard("/dev/spi-main", &fd, O_RDWR, "SpiComIF::sendMessage");
    EXPECT_EQ(guard.getOpenResult(), RESULT_OK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "x", 1), 1);
  }
  // Leaving the block destroyed the guard, which set the caller's variable back to -1.
  EXPECT_EQ(fd, -1);
  std::ifstream file(root.path("/dev/spi-main"));
  std::string text;
  file >> text;
  EXPECT_EQ(text, "x");
}

TEST(UnixFileGuard, MissingFilePrintsThePrefixAndTheSystemError) {
  HostRunRoot root;
  testsupport::CaptureStdout capture;
  // Starts as a plausible descriptor, so the -1 below shows that a failed open overwrites it.
  int fd = 5;
  UnixFileGuard guard("/dev/i2c-9", &fd, O_RDWR, "I2cComIF::sendMessage");
  EXPECT_EQ(guard.getOpenResult(), RESULT_FAILED);
  EXPECT_EQ(fd, -1);
  auto lines = testsupport::logMessagesWithLevel(capture.text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "WARNING: I2cComIF::sendMessage: Opening device failed with error code 2: No such "
            "file or directory");
}

TEST(UnixFileGuard, WithoutDescriptorNothingIsOpened) {
  // The path does not exist, so RESULT_OK shows that no open was tried.
  UnixFileGuard guard("/nonexistent/file", nullptr, O_RDWR, "x");
  EXPECT_EQ(guard.getOpenResult(), RESULT_OK);
}

TEST(HandleIoctlError, PrintsTheContextAndTheSystemError) {
  testsupport::CaptureStdout capture;
  errno = ENOTTY;
  handleIoctlError("SpiComIF::sendMessage: ioctl error.");
  errno = EINVAL;
  handleIoctlError();
  auto lines = testsupport::logMessagesWithLevel(capture.text());
  // The call with a context prints two lines, the one without prints one.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WARNING: SpiComIF::sendMessage: ioctl error.");
  EXPECT_EQ(lines[1], "WARNING: handleIoctlError: Error code 25, Inappropriate ioctl for device");
  EXPECT_EQ(lines[2], "WARNING: handleIoctlError: Error code 22, Invalid argument");
}
