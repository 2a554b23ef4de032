// The ground side's codec is the reference of every ground-link test: pin it to bytes written
// out by hand from the packet layouts.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/PusTestCodec.h"

using namespace testsupport;

TEST(PusTestCodec, CrcMatchesTheStandardCheckValue) {
  const std::string text = "123456789";
  // The published check value of the CRC-16 with polynomial 0x1021 and start value 0xFFFF. It
  // catches a wrong start value or bit order, which encoding and checking with the same function
  // would hide.
  EXPECT_EQ(pusCrc(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x29B1);
}

TEST(PusTestCodec, SmallestTelecommandByHand) {
  // TC[17,1], APID 101, unsegmented, count 0, PUS version 2, ack flags 0xF, source 0.
  Bytes expected = {0x18, 0x65, 0xC0, 0x00, 0x00, 0x06, 0x2F, 0x11, 0x01, 0x00, 0x00};
  // The CRC covers all 11 bytes before it and follows high byte first. The length word is 6
  // because the finished packet has 13 bytes, less 7.
  uint16_t crc = pusCrc(expected);
  putBe16(expected, crc);
  Bytes tc = encodeTc(17, 1);
  EXPECT_EQ(tc, expected) << hexText(tc);
  EXPECT_TRUE(pusCrcOk(tc));
  EXPECT_EQ(be16(tc, 0), TC_PACKET_ID_WORD);
}

TEST(PusTestCodec, TelecommandRoundTripKeepsEveryField) {
  TcFields f;
  f.seqCount = 0x3ABC;
  // Flags and count share one 16-bit word: 1 and 0x3ABC make 0x7ABC. Flags other than the usual 3
  // show that neither part spills into the other.
  f.seqFlags = 1;
  f.ackFlags = 0x9;
  f.service = 8;
  f.subservice = 128;
  f.sourceId = 0xBEEF;
  f.appData = {1, 2, 3, 4, 5};
  Bytes tc = encodeTc(f);
  ASSERT_EQ(tc.size(), TC_MIN_SIZE + 5);
  // 18 bytes in total, less 7.
  EXPECT_EQ(be16(tc, 4), 11);
  TcView v = decodeTc(tc);
  ASSERT_TRUE(v.valid);
  EXPECT_TRUE(v.crcOk);
  EXPECT_EQ(v.apid, 101);
  EXPECT_EQ(v.packetIdWord, 0x1865);
  EXPECT_EQ(v.seqFlags, 1);
  EXPECT_EQ(v.seqCount, 0x3ABC);
  EXPECT_EQ(v.pusVersion, 2);
  EXPECT_EQ(v.ackFlags, 0x9);
  EXPECT_EQ(v.service, 8);
  EXPECT_EQ(v.subservice, 128);
  EXPECT_EQ(v.sourceId, 0xBEEF);
  EXPECT_EQ(v.appData, f.appData);

  f.corruptCrc = true;
  EXPECT_FALSE(decodeTc(encodeTc(f)).crcOk);
}

TEST(PusTestCodec, TelemetryByHandAndStreamCutting) {
  TmFields f;
  f.service = 17;
  f.subservice = 2;
  f.msgCounter = 0x0102;
  f.seqCount = 5;
  f.timeStamp = {0x40, 1, 2, 3, 4, 5, 6};
  f.sourceData = Bytes(10, 0xAA);
  Bytes tm = encodeTm(f);
  // 22 bytes of header, stamp and CRC plus the source data; data length field 8 + 7 + 10.
  ASSERT_EQ(tm.size(), 32u);
  EXPECT_EQ(be16(tm, 0), 0x0865);
  EXPECT_EQ(be16(tm, 2), 0x0005);
  EXPECT_EQ(be16(tm, 4), 25);
  EXPECT_EQ(tm[6], 0x20);
  EXPECT_TRUE(pusCrcOk(tm));

  Bytes stream = tm;
  f.seqCount = 6;
  f.sourceData = {};
  Bytes second = encodeTm(f);
  stream.insert(stream.end(), second.begin(), second.end());
  TmStreamDecoder dec;
  // Cuts inside the second packet: 32 bytes complete the first, and 8 of the second's 22 remain.
  // The decoder has to hold these back until the next feed brings the other 14.
  dec.feed(stream.data(), 40);
  auto first = dec.take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].sourceData, Bytes(10, 0xAA));
  EXPECT_EQ(first[0].msgCounter, 0x0102);
  EXPECT_TRUE(first[0].crcOk);
  dec.feed(stream.data() + 40, stream.size() - 40);
  auto rest = dec.take();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].seqCount, 6);
  EXPECT_TRUE(rest[0].sourceData.empty());
  // Nothing may be left over once both packets have been cut out.
  EXPECT_EQ(dec.pendingBytes(), 0u);
}
