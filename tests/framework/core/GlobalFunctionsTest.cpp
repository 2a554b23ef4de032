/*
 * Pins down small helper functions and classes by fixed inputs and expected results: checksum,
 * cycle counter, bit access, version text and array printing. Each test stands alone; the printing
 * ones read back what went to standard output through CaptureStdout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "framework/core/globalfunctions/CRC.h"
#include "framework/core/globalfunctions/CycleDivider.h"
#include "framework/core/globalfunctions/VersionRecord.h"
#include "framework/core/globalfunctions/arrayprinter.h"
#include "framework/core/globalfunctions/bitutility.h"
#include "tests/support/CaptureStdout.h"

using testsupport::CaptureStdout;

TEST(Crc16, CheckValueAndEmptyInput) {
  const char* digits = "123456789";
  // 0x29B1 and 0x31C3 are the well-known check values of the CRC with polynomial 0x1021 for
  // "123456789", started at 0xFFFF and at 0. With no bytes the start value comes back unchanged,
  // even for a null pointer.
  EXPECT_EQ(computeCrc16(reinterpret_cast<const uint8_t*>(digits), 9, 0xFFFF), 0x29B1);
  EXPECT_EQ(computeCrc16(reinterpret_cast<const uint8_t*>(digits), 9, 0x0000), 0x31C3);
  EXPECT_EQ(computeCrc16(nullptr, 0, 0xFFFF), 0xFFFF);
  EXPECT_EQ(computeCrc16(nullptr, 0, 0x1234), 0x1234);
}

TEST(Crc16, PacketWithItsCrcLeavesZeroRemainder) {
  std::vector<uint8_t> packet(2048);
  for (size_t i = 0; i < packet.size(); i++) packet[i] = static_cast<uint8_t>(i * 31 + 7);
  uint16_t crc = computeCrc16(packet.data(), packet.size() - 2, 0xFFFF);
  // The CRC goes in high byte first; in that order, running on over it ends in 0. The bit flipped
  // afterwards must break this.
  packet[packet.size() - 2] = static_cast<uint8_t>(crc >> 8);
  packet[packet.size() - 1] = static_cast<uint8_t>(crc & 0xFF);
  EXPECT_EQ(computeCrc16(packet.data(), packet.size(), 0xFFFF), 0);
  packet[100] ^= 0x01;
  EXPECT_NE(computeCrc16(packet.data(), packet.size(), 0xFFFF), 0);
}

TEST(CycleDivider, WithAndWithoutAutomaticReset) {
  CycleDivider reset(3, true);
  std::vector<bool> got;
  for (int i = 0; i < 6; i++) got.push_back(reset.advanceAndCheck());
  // With reset the count starts again after each hit; without it the divider stays due from the
  // third call on.
  EXPECT_EQ(got, (std::vector<bool>{false, false, true, false, false, true}));
  CycleDivider sticky(3, false);
  got.clear();
  for (int i = 0; i < 5; i++) got.push_back(sticky.advanceAndCheck());
  EXPECT_EQ(got, (std::vector<bool>{false, false, true, true, true}));
  // A divider of 0 behaves like 1 here: due at each call.
  CycleDivider zero(0), one(1);
  EXPECT_TRUE(zero.advanceAndCheck());
  EXPECT_TRUE(zero.advanceAndCheck());
  EXPECT_TRUE(one.advanceAndCheck());
  EXPECT_TRUE(one.isDue());
}

TEST(BitUtility, PositionsCountFromTheMostSignificantBit) {
  uint8_t byte = 0;
  setBitInByte(&byte, 0);
  EXPECT_EQ(byte, 0x80);
  setBitInByte(&byte, 7);
  EXPECT_EQ(byte, 0x81);
  // Positions past 7 change nothing: the byte stays 0x81, and further down reading position 9
  // leaves the preset true in place.
  setBitInByte(&byte, 8);
  EXPECT_EQ(byte, 0x81);
  clearBitInByte(&byte, 0);
  EXPECT_EQ(byte, 0x01);
  bool bit = false;
  getBitInByte(byte, 7, &bit);
  EXPECT_TRUE(bit);
  getBitInByte(byte, 6, &bit);
  EXPECT_FALSE(bit);
  bit = true;
  getBitInByte(byte, 9, &bit);
  EXPECT_TRUE(bit);
}

TEST(VersionRecord, PrintsWithAndWithoutSuffix) {
  // The third case shows the suffix cut to 15 characters: the alphabet ends at o.
  const struct {
    VersionRecord record;
    const char* text;
  } cases[] = {
      {{5, 0, 0}, "5.0.0"},
      {{1, 13, 0, "x"}, "1.13.0-x"},
      {{1, 2, 3, "abcdefghijklmnopqrstuvwxyz"}, "1.2.3-abcdefghijklmno"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    out << c.record;
    EXPECT_EQ(out.str(), c.text);
    char buf[32];
    c.record.toText(buf, sizeof(buf));
    EXPECT_STREQ(buf, c.text);
  }
  // The whole text would take 22 characters (7 for "1.13.0-" and 15 of suffix); a 16-byte buffer
  // gets 15 and the terminator.
  char small[16];
  VersionRecord(1, 13, 0, "abcdefghijklmnop").toText(small, sizeof(small));
  EXPECT_EQ(strlen(small), 15u);
}

TEST(ArrayPrinter, HexLineBreaksAndZeroSize) {
  uint8_t data[12];
  // Multiples of 17 print as doubled hex digits, 00 to bb, and the break comes after the tenth
  // value, behind its comma.
  for (int i = 0; i < 12; i++) data[i] = static_cast<uint8_t>(i * 17);
  CaptureStdout capture;
  printArray(data, 12, OutputType::HEX, false, 10);
  EXPECT_EQ(capture.text(), "hex [00,11,22,33,44,55,66,77,88,99,\naa,bb]\n");
  CaptureStdout second;
  printArray(data, 3, OutputType::DEC, false, 1);
  EXPECT_EQ(second.text(), "dec [0,17,\n34]\n");
}

TEST(ArrayPrinter, UnknownFormatPrintsOnlyTheHeader) {
  uint8_t data[2] = {1, 2};
  CaptureStdout capture;
  printArray(data, 2, static_cast<OutputType>(3), true, 10);
  std::string out = capture.text();
  EXPECT_NE(out.find("Printing data with size 2: \n"), std::string::npos);
  EXPECT_EQ(out.find("hex"), std::string::npos);
  CaptureStdout zero;
  printArray(data, 0, OutputType::HEX, true, 10);
  EXPECT_NE(zero.text().find("Size is zero, nothing to print\n"), std::string::npos);
}

TEST(ArrayPrinter, BinaryGoesToInfoStream) {
  // The two values show the digit order, most significant bit first; bytes are numbered from 1.
  uint8_t data[2] = {0x80, 0x05};
  CaptureStdout capture;
  printArray(data, 2, OutputType::BIN, false, 10);
  std::string out = capture.text();
  EXPECT_NE(out.find("Byte 1: 0b10000000\n"), std::string::npos);
  EXPECT_NE(out.find("Byte 2: 0b00000101\n"), std::string::npos);
}
