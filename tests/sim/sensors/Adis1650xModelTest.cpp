/*
 * Drives the ADIS1650x model through chip select and transfer calls, with no bus in between, and
 * checks the reply bytes. Register reads are pipelined, so tests compare a reply with the request
 * of the selection before it; a burst is answered within its own selection.
 */
#include "sim/sensors/Adis1650xModel.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// One selection of the chip with the bytes, as the bus makes it.
Bytes select(sim::Adis1650xModel& model, const Bytes& tx) {
  Bytes rx(tx.size(), 0xFF);
  model.selectChanged(true);
  model.transfer(tx.data(), rx.data(), tx.size(), {});
  model.selectChanged(false);
  return rx;
}

TEST(Adis1650xModel, ReadIsAnsweredInTheNextWordAcrossSelects) {
  sim::Adis1650xModel model(16505);
  select(model, {0x72, 0x00});
  // This word carries the answer to the 0x72 request before it: 0x4079 is 16505, the number given
  // to the constructor.
  EXPECT_EQ(select(model, {0x60, 0x00}), (Bytes{0x40, 0x79}));
  EXPECT_EQ(select(model, {0x00, 0x00}), (Bytes{0x00, 0xC1}));
  model.setFaults({.early = true});
  EXPECT_EQ(select(model, {0x72, 0x00}), (Bytes{0x40, 0x79}));
}

TEST(Adis1650xModel, WritesSetRegisterBytesAndGlobCmdRunsItsFunction) {
  sim::Adis1650xModel model;
  // The top bit marks a write: 0xE4 is 0x80 | 0x64, followed by the new byte.
  select(model, {0xE4, 0x05});  // DEC_RATE low byte
  EXPECT_EQ(model.registerValue(0x64), 0x0005);
  select(model, {0xE8, 0x04});
  select(model, {0xE9, 0x00});
  EXPECT_EQ(model.functionsRun(), (std::vector<uint16_t>{0x0004}));
  // Busy with the self-test: the data line stays high.
  EXPECT_EQ(select(model, {0x72, 0x00}), (Bytes{0xFF, 0xFF}));
}

TEST(Adis1650xModel, BurstCarriesTheSampleCounterAndChecksum) {
  sim::Adis1650xModel model;
  Bytes tx(22, 0);
  tx[0] = 0x68;
  Bytes rx = select(model, tx);
  EXPECT_EQ(rx[4], 0x00);
  EXPECT_EQ(rx[5], 100);  // rate x
  EXPECT_EQ(rx[16], 0x00);
  EXPECT_EQ(rx[17], 250);  // temperature
  EXPECT_EQ((rx[18] << 8) | rx[19], 1);
  uint16_t sum = 0;
  // The checksum adds single bytes, from byte 2 up to the sample counter, leaving out the command
  // word and the checksum itself.
  for (size_t k = 2; k < 20; k++) sum = static_cast<uint16_t>(sum + rx[k]);
  EXPECT_EQ((rx[20] << 8) | rx[21], sum);
  model.setFaults({.badChecksum = true});
  rx = select(model, tx);
  sum = 0;
  for (size_t k = 2; k < 20; k++) sum = static_cast<uint16_t>(sum + rx[k]);
  EXPECT_NE((rx[20] << 8) | rx[21], sum);
  EXPECT_EQ(model.dataCounter(), 2);
}

TEST(Adis1650xModel, FaultTexts) {
  sim::AdisFaults faults;
  EXPECT_TRUE(sim::parseAdisFaults("wrong-id+burst-sel+burst32", faults));
  EXPECT_TRUE(faults.wrongProductId);
  EXPECT_EQ(faults.mscCtrlBits, 0x300);
  EXPECT_FALSE(sim::parseAdisFaults("loud", faults));
}

}  // namespace
