#include <gtest/gtest.h>
#include <linux/spi/spidev.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SimulatedBuses.h"
#include "platform/SimulatedGpio.h"

namespace {

using platform::SimulatedGpioChips;

constexpr const char* CHIP = "spitest";
constexpr unsigned DEVICES = 20;  // more than the bus gathers at once

// Answers each byte with its complement, and notes its select edges and what it was sent.
class EchoDevice : public platform::SpiDeviceEndpoint {
 public:
  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings&) override {
    sent.assign(tx, tx + length);
    for (size_t i = 0; i < length; i++) rx[i] = static_cast<uint8_t>(~tx[i]);
  }
  void selectChanged(bool selected) override {
    edges.push_back(selected);
    // A device that drives a line itself at its select, as a converter's busy line does.
    if (drivesALine) {
      SimulatedGpioChips::instance().setInputLevel(CHIP, DEVICES, selected ? 1 : 0);
    }
  }
  std::vector<bool> edges;
  std::vector<uint8_t> sent;
  bool drivesALine = false;
};

class SimulatedSpiBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedGpioChips::instance().reset();
    ASSERT_TRUE(SimulatedGpioChips::instance().addChip(CHIP, "test", DEVICES + 1));
    for (unsigned i = 0; i < DEVICES; i++) {
      ASSERT_TRUE(SimulatedGpioChips::instance().setInputLevel(CHIP, i, 1));
      bus.attach("dev" + std::to_string(i), platform::lineLow(CHIP, i), &devices[i]);
    }
  }
  void select(unsigned device, bool on) {
    ASSERT_TRUE(SimulatedGpioChips::instance().setInputLevel(CHIP, device, on ? 0 : 1));
  }
  int transfer(const uint8_t* tx, uint8_t* rx, size_t length) {
    spi_ioc_transfer message{};
    message.tx_buf = reinterpret_cast<uintptr_t>(tx);
    message.rx_buf = reinterpret_cast<uintptr_t>(rx);
    message.len = static_cast<uint32_t>(length);
    return bus.ioctl(SPI_IOC_MESSAGE(1), &message);
  }

  platform::SimulatedSpiBus bus;
  EchoDevice devices[DEVICES];
};

// Every device hears its own edges, once each, however many share the bus, also when one of
// them drives a line from its own edge.
TEST_F(SimulatedSpiBusTest, EachDeviceHearsOnlyItsOwnEdges) {
  devices[DEVICES - 1].drivesALine = true;
  for (unsigned i = 0; i < DEVICES; i++) select(i, true);
  for (unsigned i = 0; i < DEVICES; i += 2) select(i, false);
  for (unsigned i = 0; i < DEVICES; i++) {
    SCOPED_TRACE(i);
    const std::vector<bool> expected =
        i % 2 == 0 ? std::vector<bool>{true, false} : std::vector<bool>{true};
    EXPECT_EQ(devices[i].edges, expected);
  }
}

// The selected device gets what was sent (zeros without a transmit buffer, also through read)
// and its answer reaches the receive buffer, also when both are one buffer; a full record
// keeps no more, yet transfers go on.
TEST_F(SimulatedSpiBusTest, TransfersReachTheSelectedDeviceRecordedOrNot) {
  select(3, true);
  std::vector<uint8_t> buffer = {0x01, 0x02, 0x03};
  ASSERT_EQ(transfer(buffer.data(), buffer.data(), buffer.size()), 3);
  EXPECT_EQ(devices[3].sent, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xFE, 0xFD, 0xFC}));
  uint8_t rx[64]{};
  ASSERT_EQ(transfer(nullptr, rx, sizeof(rx)), 64);
  EXPECT_EQ(devices[3].sent, std::vector<uint8_t>(64, 0x00));
  EXPECT_EQ(rx[63], 0xFF);
  ASSERT_EQ(bus.read(rx, 2), 2);
  EXPECT_EQ(devices[3].sent, std::vector<uint8_t>(2, 0x00));
  const uint8_t shortOne[1] = {0x42};
  ASSERT_EQ(bus.write(shortOne, 1), 1);
  EXPECT_EQ(devices[3].sent, std::vector<uint8_t>{0x42});

  std::vector<platform::SpiTransferRecord> records = bus.transfers();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].device, "dev3");
  EXPECT_EQ(records[0].tx, (std::vector<uint8_t>{0x01, 0x02, 0x03}));
  EXPECT_EQ(records[1].tx, std::vector<uint8_t>(64, 0x00));
  EXPECT_EQ(records[3].tx, std::vector<uint8_t>{0x42});

  for (size_t i = records.size(); i < platform::SimulatedSpiBus::MAX_RECORDS; i++) {
    ASSERT_EQ(bus.write(shortOne, 1), 1);
  }
  const uint8_t last[2] = {0x10, 0x20};
  uint8_t answer[2]{};
  ASSERT_EQ(transfer(last, answer, 2), 2);
  EXPECT_EQ(answer[0], 0xEF);
  EXPECT_EQ(answer[1], 0xDF);
  records = bus.transfers();
  ASSERT_EQ(records.size(), platform::SimulatedSpiBus::MAX_RECORDS);
  EXPECT_EQ(records.back().tx, std::vector<uint8_t>{0x42});
}

// A kept line reads as unknown until its chip exists, and follows the chip made after a reset.
TEST(KeptLine, FollowsTheTableThroughResets) {
  SimulatedGpioChips& table = SimulatedGpioChips::instance();
  table.reset();
  const platform::KeptLine line("keptchip", 2);
  EXPECT_EQ(line.level(), -1);
  ASSERT_TRUE(table.addChip("keptchip", "test", 4));
  ASSERT_TRUE(table.setInputLevel("keptchip", 2, 1));
  EXPECT_EQ(line.level(), 1);
  ASSERT_TRUE(table.setInputLevel("keptchip", 2, 0));
  EXPECT_EQ(line.level(), 0);
  table.reset();
  EXPECT_EQ(line.level(), -1);
  ASSERT_TRUE(table.addChip("keptchip", "test", 1));
  EXPECT_EQ(line.level(), -1);  // offset 2 is past the new chip's lines
  table.reset();
  ASSERT_TRUE(table.addChip("keptchip", "test", 3));
  ASSERT_TRUE(table.setInputLevel("keptchip", 2, 1));
  EXPECT_EQ(line.level(), 1);
}

}  // namespace
