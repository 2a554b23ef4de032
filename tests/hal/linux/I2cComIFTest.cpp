#include "hal/linux/i2c/I2cComIF.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "hal/linux/DeviceFileSeam.h"
#include "platform/SimulatedBuses.h"
#include "sim/framework/RegisterDevices.h"
#include "tests/hal/linux/ForeignCookie.h"
#include "tests/hal/linux/HostRunRoot.h"
#include "tests/support/BusNeighbour.h"
#include "tests/support/CaptureStdout.h"
#include "tests/support/LogLines.h"

namespace {

using platform::SimulatedBuses;

const char* const BUS = "/dev/i2c-kelu";

// Takes and answers fewer bytes than asked, as a device that stops early.
struct ShortDevice : platform::I2cDeviceEndpoint {
  ssize_t write(const uint8_t*, size_t length) override {
    return length > 1 ? 1 : static_cast<ssize_t>(length);
  }
  ssize_t read(uint8_t* data, size_t length) override {
    if (length > 0) data[0] = 0x42;
    return length > 1 ? 1 : static_cast<ssize_t>(length);
  }
};

// A send and a read that no device acknowledges.
const std::vector<std::string> NO_ACKNOWLEDGE_LINES{
    "ERROR: I2cComIF::sendMessage: Failed to send data to I2C device with error code 6. Error "
    "description: No such device or address",
    "WARNING: I2cComIF::requestReceiveMessage: Reading from I2C device failed with error code "
    "6 | No such device or address"};

class I2cComIFTest : public ::testing::Test {
 protected:
  void SetUp() override {
    devicefile::setSeam(&SimulatedBuses::seam());
    bus = SimulatedBuses::instance().addI2cBus(BUS);
    ASSERT_NE(bus, nullptr);
    // Whoever asks for the bus again gets the same one; a bus is of one kind only.
    ASSERT_EQ(SimulatedBuses::instance().addI2cBus(BUS), bus);
    ASSERT_EQ(SimulatedBuses::instance().addSpiBus(BUS), nullptr);
    magnetometer.attachTo(*bus, 0x1E);
    bus->attach(0x30, &shortDevice);
    for (uint8_t reg = 0; reg < 16; reg++) magnetometer.registers().set(reg, 0xA0 + reg);
  }
  void TearDown() override { devicefile::setSeam(nullptr); }

  HostRunRoot root;
  platform::SimulatedI2cBus* bus = nullptr;
  sim::I2cRegisterDevice magnetometer{16};
  ShortDevice shortDevice;
  I2cComIF i2c{0x49040002};
};

}  // namespace

TEST_F(I2cComIFTest, WriteRegisterPointerThenReadTheReply) {
  I2cCookie cookie(0x1E, 8, BUS);
  ASSERT_EQ(i2c.initializeInterface(&cookie), RESULT_OK);
  uint8_t pointer = 0x04;
  ASSERT_EQ(i2c.sendMessage(&cookie, &pointer, 1), RESULT_OK);
  ASSERT_EQ(i2c.requestReceiveMessage(&cookie, 3), RESULT_OK);
  uint8_t* reply = nullptr;
  size_t size = 0;
  ASSERT_EQ(i2c.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  ASSERT_EQ(size, 3u);
  EXPECT_EQ(reply[0], 0xA4);
  EXPECT_EQ(reply[2], 0xA6);
  // A reply is handed out once: a request of 0 bytes reads nothing and leaves nothing to read.
  EXPECT_EQ(i2c.requestReceiveMessage(&cookie, 0), RESULT_OK);
  ASSERT_EQ(i2c.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  EXPECT_EQ(size, 0u);
  // A write of register values reaches the chip.
  uint8_t write[3] = {0x02, 0x11, 0x22};
  ASSERT_EQ(i2c.sendMessage(&cookie, write, sizeof(write)), RESULT_OK);
  EXPECT_EQ(magnetometer.registers().read(3), 0x22);
}

TEST_F(I2cComIFTest, MissingAddressFailsWithTheSystemsError) {
  I2cCookie cookie(0x50, 8, BUS);
  ASSERT_EQ(i2c.initializeInterface(&cookie), RESULT_OK);
  uint8_t pointer = 0;
  testsupport::CaptureStdout capture;
  EXPECT_EQ(i2c.sendMessage(&cookie, &pointer, 1), RESULT_FAILED);
  EXPECT_EQ(i2c.requestReceiveMessage(&cookie, 2), RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()), NO_ACKNOWLEDGE_LINES);
  uint8_t* reply = nullptr;
  size_t size = 9;
  ASSERT_EQ(i2c.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  EXPECT_EQ(size, 0u);
}

// A device that stops answering fails every cycle; its line is printed once for the burst.
TEST_F(I2cComIFTest, SilentDeviceFailsEveryOperationWithOneLine) {
  I2cCookie cookie(0x1E, 8, BUS);
  ASSERT_EQ(i2c.initializeInterface(&cookie), RESULT_OK);
  magnetometer.setFault(sim::Fault::SILENT);
  uint8_t pointer = 0;
  testsupport::CaptureStdout capture;
  for (int cycle = 0; cycle < 5; cycle++) {
    EXPECT_EQ(i2c.sendMessage(&cookie, &pointer, 1), RESULT_FAILED);
    EXPECT_EQ(i2c.requestReceiveMessage(&cookie, 2), RESULT_FAILED);
  }
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()), NO_ACKNOWLEDGE_LINES);
}

// A request longer than the reply buffer is refused before anything is read.
TEST_F(I2cComIFTest, OversizedReadIsRefusedBeforeReading) {
  I2cCookie cookie(0x1E, 4, BUS);
  ASSERT_EQ(i2c.initializeInterface(&cookie), RESULT_OK);
  ASSERT_EQ(i2c.requestReceiveMessage(&cookie, 2), RESULT_OK);
  uint32_t repliesBefore = magnetometer.replies();
  testsupport::CaptureStdout capture;
  EXPECT_EQ(i2c.requestReceiveMessage(&cookie, 5), DeviceCommunicationIF::COM_IF_TOO_MUCH_DATA);
  capture.stop();
  EXPECT_EQ(magnetometer.replies(), repliesBefore);
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{"WARNING: I2cComIF::requestReceiveMessage: Requested 5 "
                                      "bytes, larger than the reply buffer of 4"}));
  uint8_t* reply = nullptr;
  size_t size = 0;
  ASSERT_EQ(i2c.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  EXPECT_EQ(size, 0u);
}

TEST_F(I2cComIFTest, ShortReadReportsTheCountsAndLeavesNoReply) {
  I2cCookie cookie(0x30, 8, BUS);
  ASSERT_EQ(i2c.initializeInterface(&cookie), RESULT_OK);
  testsupport::CaptureStdout capture;
  EXPECT_EQ(i2c.requestReceiveMessage(&cookie, 4), RESULT_FAILED);
  // A short write has no error number: its line says what went out, not "Success".
  uint8_t bytes[3] = {1, 2, 3};
  EXPECT_EQ(i2c.sendMessage(&cookie, bytes, sizeof(bytes)), RESULT_FAILED);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "WARNING: I2cComIF::requestReceiveMessage: Read only 1 from 4 bytes",
                "ERROR: I2cComIF::sendMessage: Only wrote 1 of 3 bytes"}));
  uint8_t* reply = nullptr;
  size_t size = 9;
  ASSERT_EQ(i2c.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  EXPECT_EQ(size, 0u);
}

// A cookie of another type is still refused by every call, with its line.
TEST_F(I2cComIFTest, CookieOfAnotherTypeIsRefusedByEveryCall) {
  testsupport::CaptureStdout capture;
  testsupport::expectForeignCookieRefused(i2c);
  capture.stop();
  EXPECT_EQ(
      testsupport::logMessagesWithLevel(capture.text()),
      (std::vector<std::string>{"ERROR: I2cComIF::initializeInterface: Invalid I2C cookie!",
                                "ERROR: I2cComIF::sendMessage: Invalid I2C Cookie!",
                                "ERROR: I2cComIF::requestReceiveMessage: Invalid I2C Cookie!",
                                "ERROR: I2cComIF::readReceivedMessage: Invalid I2C Cookie!"}));
}

TEST_F(I2cComIFTest, RegistrationAndArgumentChecks) {
  I2cCookie cookie(0x1E, 8, BUS);
  I2cCookie twin(0x1E, 8, "/dev/i2c-other");
  I2cCookie unregistered(0x1F, 8, BUS);
  testsupport::CaptureStdout capture;
  ASSERT_EQ(i2c.initializeInterface(&cookie), RESULT_OK);
  EXPECT_EQ(i2c.initializeInterface(&twin), RESULT_FAILED);
  EXPECT_EQ(i2c.initializeInterface(nullptr), DeviceCommunicationIF::COM_IF_INVALID_COOKIE);
  uint8_t byte = 0;
  EXPECT_EQ(i2c.sendMessage(&cookie, nullptr, 0), RESULT_FAILED);
  EXPECT_EQ(i2c.sendMessage(nullptr, &byte, 0), RESULT_OK);
  EXPECT_EQ(i2c.sendMessage(&unregistered, &byte, 1), RESULT_FAILED);
  I2cCookie elsewhere(0x1F, 8, "/dev/i2c-9");
  ASSERT_EQ(i2c.initializeInterface(&elsewhere), RESULT_OK);
  EXPECT_EQ(i2c.sendMessage(&elsewhere, &byte, 1), RESULT_FAILED);
  capture.stop();
  std::vector<std::string> expected{
      "ERROR: I2cComIF::initializeInterface: Device with address 30already in use",
      "ERROR: I2cComIF::initializeInterface: Invalid cookie!",
      "ERROR: I2cComIF::sendMessage: Send Data is nullptr",
      "ERROR: I2cComIF::sendMessage: i2cAddress of Cookie not registered in i2cDeviceMap",
      // The bus file is opened at registration; the send's new attempt in the same burst is
      // only counted.
      "WARNING: I2cComIF::initializeInterface: Opening device failed with error code 2: No such "
      "file or directory"};
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()), expected);
}

// A device that goes away under the kept descriptor (it answers ENODEV) is reopened with one
// line, and the operation goes through. The file is opened once, at registration, and kept:
// removing it afterwards changes nothing.
TEST_F(I2cComIFTest, KeptDescriptorIsReopenedWhenTheDeviceWentAwayAndOutlivesTheFile) {
  I2cCookie cookie(0x1E, 8, BUS);
  ASSERT_EQ(i2c.initializeInterface(&cookie), RESULT_OK);
  uint8_t pointer = 0x04;
  ASSERT_TRUE(SimulatedBuses::instance().unplug(BUS));
  testsupport::CaptureStdout capture;
  ASSERT_EQ(i2c.sendMessage(&cookie, &pointer, 1), RESULT_OK);
  ASSERT_EQ(i2c.requestReceiveMessage(&cookie, 2), RESULT_OK);
  capture.stop();
  EXPECT_EQ(testsupport::logMessagesWithLevel(capture.text()),
            (std::vector<std::string>{
                "WARNING: I2cComIF: Device file /dev/i2c-kelu went away (19), reopened"}));
  uint8_t* reply = nullptr;
  size_t size = 0;
  ASSERT_EQ(i2c.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  ASSERT_EQ(size, 2u);
  EXPECT_EQ(reply[0], 0xA4);

  ASSERT_EQ(unlink(root.path(BUS).c_str()), 0);
  pointer = 0x06;
  ASSERT_EQ(i2c.sendMessage(&cookie, &pointer, 1), RESULT_OK);
  ASSERT_EQ(i2c.requestReceiveMessage(&cookie, 1), RESULT_OK);
  ASSERT_EQ(i2c.readReceivedMessage(&cookie, &reply, &size), RESULT_OK);
  EXPECT_EQ(reply[0], 0xA6);
}

// Two tasks on one bus: the magnetorquer's task writes a command and later reads its reply while
// a second thread exchanges with a temperature sensor at 0x48 all the time. Each device selects
// its address on its own descriptor, so no command reaches the other device and no reply mixes.
TEST_F(I2cComIFTest, TwoThreadsOnOneBusNeverMixTheirDevices) {
  sim::I2cRegisterDevice sensor{4};
  sensor.attachTo(*bus, 0x48);
  sensor.registers().set(0, 0x5A);
  sensor.registers().set(1, 0x5B);
  I2cCookie sensorCookie(0x48, 2, BUS);
  I2cCookie magnetometerCookie(0x1E, 8, BUS);
  ASSERT_EQ(i2c.initializeInterface(&sensorCookie), RESULT_OK);
  ASSERT_EQ(i2c.initializeInterface(&magnetometerCookie), RESULT_OK);
  testsupport::I2cNeighbour other(i2c, sensorCookie, {0x5A, 0x5B});
  int mixed = 0;
  for (int k = 0; k < 2000; k++) {
    uint8_t pointer = static_cast<uint8_t>(k % 8);
    uint8_t* reply = nullptr;
    size_t size = 0;
    if (i2c.sendMessage(&magnetometerCookie, &pointer, 1) != RESULT_OK ||
        i2c.requestReceiveMessage(&magnetometerCookie, 3) != RESULT_OK ||
        i2c.readReceivedMessage(&magnetometerCookie, &reply, &size) != RESULT_OK || size != 3 ||
        reply[0] != 0xA0 + pointer || reply[2] != 0xA2 + pointer) {
      mixed++;
    }
  }
  other.stop();
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(other.mixed(), 0);
  EXPECT_GT(other.exchanges(), 0);
  // The sensor's registers were never written by the magnetometer's pointers.
  EXPECT_EQ(sensor.registers().read(0), 0x5A);
}
