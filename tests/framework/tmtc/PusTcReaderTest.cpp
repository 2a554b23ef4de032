/*
 * Feeds telecommands from the test codec to PusTcReader and checks what the getters return after
 * good and refused parses. Bytes go in through the constructor or setBuffer, and parsePacket must
 * succeed before the fields mean anything. The pointers handed out lie inside the caller's bytes,
 * so those must outlive the reader's use.
 */
#include <gtest/gtest.h>

#include "framework/tmtc/packets/pus/PusTcReader.h"
#include "tests/support/PusTestCodec.h"

using namespace testsupport;

TEST(PusTcReader, SmallestTelecommandHasNoApplicationData) {
  Bytes tc = encodeTc(17, 1);
  // 6 bytes of primary header, 5 of secondary header and 2 of CRC, which puts the CRC at offset
  // 11.
  ASSERT_EQ(tc.size(), 13u);
  PusTcReader reader;
  ASSERT_EQ(reader.setBuffer(tc.data(), tc.size()), RESULT_OK);
  ASSERT_EQ(reader.parsePacket(), RESULT_OK);
  EXPECT_EQ(reader.getUserData(), nullptr);
  EXPECT_EQ(reader.getUserDataLength(), 0u);
  EXPECT_EQ(reader.getCrcField(), tc.data() + 11);
  EXPECT_EQ(reader.getService(), 17);
  EXPECT_EQ(reader.getSubservice(), 1);
}

TEST(PusTcReader, SecondaryHeaderAndApplicationData) {
  TcFields f;
  f.ackFlags = 0x5;
  f.service = 200;
  f.subservice = 3;
  f.sourceId = 0x0A0B;
  f.appData = {0xDE, 0xAD, 0xBE, 0xEF, 7};
  Bytes tc = encodeTc(f);
  PusTcReader reader(tc.data(), tc.size());
  ASSERT_EQ(reader.parsePacket(), RESULT_OK);
  EXPECT_EQ(reader.getPusVersion(), 2);
  EXPECT_EQ(reader.getAckFlags(), 0x5);
  EXPECT_EQ(reader.getService(), 200);
  EXPECT_EQ(reader.getSubservice(), 3);
  EXPECT_EQ(reader.getSourceId(), 0x0A0B);
  ASSERT_EQ(reader.getUserDataLength(), 5u);
  EXPECT_EQ(Bytes(reader.getUserData(), reader.getUserData() + 5), f.appData);
  EXPECT_EQ(reader.getRawPacket(), tc.data());
  // 0x1800 marks a telecommand with a secondary header; the low bits are APID 101, 0x065.
  EXPECT_EQ(reader.getPacketIdWord(), 0x1865);
  EXPECT_EQ(reader.getTotalPacketLength(), tc.size());
}

TEST(PusTcReader, RefusesWhatCannotHoldATelecommand) {
  struct Case {
    const char* name;
    Bytes bytes;
    ReturnCode expected;
  };
  Bytes good = encodeTc(17, 1, {1, 2});
  auto withDataLength = [](uint16_t dl) {
    TcFields f;
    f.dataLengthOverride = dl;
    Bytes b = encodeTc(f);
    // The length field holds the bytes after the primary header minus one, so the total is the
    // field plus 7. A field of 6 gives the minimum of 13 bytes; 5 gives 12 and is refused although
    // the buffer matches it.
    b.resize(static_cast<size_t>(dl) + 7);  // buffer exactly as long as announced
    return b;
  };
  Case cases[] = {
      {"shorter than announced", Bytes(good.begin(), good.end() - 1),
       SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"header only", Bytes(good.begin(), good.begin() + 6),
       SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"less than a header", Bytes(good.begin(), good.begin() + 3),
       SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"data length 0", withDataLength(0), SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"data length 5", withDataLength(5), SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"data length 6", withDataLength(6), RESULT_OK},
  };
  for (const Case& c : cases) {
    PusTcReader reader;
    reader.setBuffer(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(reader.parsePacket(), c.expected) << c.name;
    if (c.expected != RESULT_OK) {
      EXPECT_EQ(reader.getUserDataLength(), 0u) << c.name;
      EXPECT_EQ(reader.getService(), 0) << c.name;
    }
  }
  PusTcReader empty;
  // Having no buffer at all is reported differently from having one that is too short.
  EXPECT_EQ(empty.parsePacket(), RESULT_FAILED);
}

TEST(PusTcReader, NewBufferForgetsTheEarlierParse) {
  Bytes first = encodeTc(17, 1, {1, 2, 3});
  PusTcReader reader(first.data(), first.size());
  ASSERT_EQ(reader.parsePacket(), RESULT_OK);
  // Half a header, so the parse fails. Had the earlier result survived, the getters would still
  // show service 17 and point into the first packet.
  Bytes broken = {0x18, 0x65, 0xC0};
  reader.setBuffer(broken.data(), broken.size());
  EXPECT_NE(reader.parsePacket(), RESULT_OK);
  EXPECT_EQ(reader.getUserData(), nullptr);
  EXPECT_EQ(reader.getService(), 0);
}
