#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdlib>

#include "hal/linux/FixedPaths.h"
#include "platform/HostSettings.h"
#include "sim/framework/PtyDevice.h"
#include "sim/framework/RegisterDevices.h"
#include "tests/support/RuzaProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for up to `count` bytes on a descriptor; what arrived.
std::string readSome(int fd, size_t count, int timeoutMs) {
  std::string got;
  auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (got.size() < count && Clock::now() < end) {
    pollfd waiter{fd, POLLIN, 0};
    if (poll(&waiter, 1, 10) <= 0) continue;
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

class PtyDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RUZA_ROOT", dir.path().c_str(), 1);
    FixedPaths::setResolver(platform::resolvePath);
    dir.makeDir("dev");
    ASSERT_TRUE(device.open("/dev/ul-sim"));
    fd = open((dir.path() + "/dev/ul-sim").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
  }
  void TearDown() override {
    close(fd);
    FixedPaths::setResolver(nullptr);
  }

  testsupport::RunDirectory dir;
  sim::PtyDevice device;
  int fd = -1;
};

}  // namespace

TEST_F(PtyDeviceTest, ScriptedAnswersAndEachFault) {
  device.start([](const uint8_t*, size_t) { return std::vector<uint8_t>{'o', 'k'}; });
  ASSERT_EQ(write(fd, "?", 1), 1);
  EXPECT_EQ(readSome(fd, 2, 2000), "ok");

  device.setFault(sim::Fault::CORRUPT);
  ASSERT_EQ(write(fd, "?", 1), 1);
  std::string corrupt = readSome(fd, 2, 2000);
  ASSERT_EQ(corrupt.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(corrupt[0]), static_cast<uint8_t>(~'o'));

  device.setFault(sim::Fault::SILENT);
  ASSERT_EQ(write(fd, "?", 1), 1);
  EXPECT_EQ(readSome(fd, 1, 100), "");

  device.setFault(sim::Fault::LATE, 150);
  auto start = Clock::now();
  ASSERT_EQ(write(fd, "?", 1), 1);
  EXPECT_EQ(readSome(fd, 2, 3000), "ok");
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(device.received().size(), 4u);
}

// The reader blocks until bytes arrive: an idle line wakes it not once, and a stop ends it at
// once through its wake-up instead of at a poll time-out.
TEST_F(PtyDeviceTest, IdleReaderSleepsAndAStoppedOneEndsAtOnce) {
  device.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(device.readerWakeUps(), 0u);
  ASSERT_EQ(write(fd, "ab", 2), 2);
  ASSERT_TRUE(device.waitForReceived(2, 2000));
  uint32_t afterBytes = device.readerWakeUps();
  EXPECT_GE(afterBytes, 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(device.readerWakeUps(), afterBytes);
  auto start = Clock::now();
  device.closeLine();
  // Generous: the wake-up ends the wait in microseconds; a poll period would show as its length.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
}

// A host run sends a simulator megabytes over hours: it keeps the first bytes for tests and only
// counts the rest, so its memory stays level while a wait still sees every byte.
TEST_F(PtyDeviceTest, KeepsTheFirstBytesAndCountsTheRest) {
  device.start();
  const size_t total = sim::PtyDevice::RECEIVED_KEPT + 5000;
  std::string sent(total, ' ');
  for (size_t i = 0; i < total; i++) sent[i] = static_cast<char>('a' + i % 26);
  size_t written = 0;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (written < total && Clock::now() < end) {
    pollfd waiter{fd, POLLOUT, 0};
    if (poll(&waiter, 1, 100) <= 0) continue;
    ssize_t n = write(fd, sent.data() + written, std::min<size_t>(total - written, 1024));
    if (n > 0) written += static_cast<size_t>(n);
  }
  ASSERT_EQ(written, total);
  ASSERT_TRUE(device.waitForReceived(total, 10000));
  std::vector<uint8_t> kept = device.received();
  ASSERT_EQ(kept.size(), sim::PtyDevice::RECEIVED_KEPT);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), sent.substr(0, kept.size()));
}

TEST_F(PtyDeviceTest, ClosedLineGoesAway) {
  device.closeLine();
  EXPECT_NE(access((dir.path() + "/dev/ul-sim").c_str(), F_OK), 0);
  char byte = 0;
  // The flight side sees the hang-up, not a hang.
  EXPECT_LE(read(fd, &byte, 1), 0);
}

TEST(RegisterDevices, ReadOnlyRegistersAndSilentI2cChip) {
  sim::I2cRegisterDevice chip(8);
  chip.registers().set(2, 0x55);
  chip.registers().setReadOnly(2);
  uint8_t write[3] = {1, 0x11, 0x22};
  EXPECT_EQ(chip.write(write, sizeof(write)), 3);
  EXPECT_EQ(chip.registers().read(1), 0x11);
  EXPECT_EQ(chip.registers().read(2), 0x55);
  uint8_t pointer = 1;
  chip.write(&pointer, 1);
  uint8_t reply[2] = {};
  EXPECT_EQ(chip.read(reply, 2), 2);
  EXPECT_EQ(reply[1], 0x55);
  chip.setFault(sim::Fault::SILENT);
  EXPECT_EQ(chip.write(&pointer, 1), -1);
  EXPECT_EQ(chip.read(reply, 2), -1);
}

TEST(RegisterDevices, SpiProtocolReadsWritesAndIncrements) {
  sim::SpiRegisterDevice chip(64);
  for (uint8_t reg = 0; reg < 64; reg++) chip.registers().set(reg, reg);
  platform::SpiBusSettings settings;
  settings.mode = 3;
  uint8_t tx[4] = {0x80 | 0x40 | 0x10, 0, 0, 0};
  uint8_t rx[4] = {};
  chip.transfer(tx, rx, 4, settings);
  EXPECT_EQ(rx[1], 0x10);
  EXPECT_EQ(rx[3], 0x12);
  EXPECT_EQ(chip.lastSettings().mode, 3);
  // Without the increment flag the same register is read again.
  tx[0] = 0x80 | 0x20;
  chip.transfer(tx, rx, 4, settings);
  EXPECT_EQ(rx[1], 0x20);
  EXPECT_EQ(rx[3], 0x20);
  // A write with increment.
  uint8_t write[3] = {0x40 | 0x05, 0xAA, 0xBB};
  chip.transfer(write, rx, 3, settings);
  EXPECT_EQ(chip.registers().read(6), 0xBB);
}
