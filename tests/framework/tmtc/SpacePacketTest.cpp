/*
 * Checks reading, patching and building of the 6-byte space packet header. The raw helpers work on
 * packet bytes directly, the two field classes each handle one 16-bit word, and the reader and the
 * creator handle the whole header. Many expected values are literal bytes or words, so an error
 * made the same way in writing and reading would still show. Each test makes its own buffers and
 * shares nothing with the others.
 */
#include <gtest/gtest.h>

#include <array>

#include "framework/tmtc/packets/ccsds/SpacePacketCreator.h"
#include "framework/tmtc/packets/ccsds/SpacePacketReader.h"
#include "tests/support/PusTestCodec.h"

using namespace testsupport;

TEST(RawHeader, HelpersReadAndPatchTheWords) {
  Bytes tc = encodeTc(17, 1, {}, 0x1234);
  tc[0] |= 0xE0;  // version bits are not part of the identification
  EXPECT_EQ(ccsds::readPacketIdWord(tc.data()), 0x1865);
  EXPECT_EQ(ccsds::readSeqCtrlWord(tc.data()), 0xC000 | 0x1234);
  // The length field holds the total length minus 7: a 13-byte telecommand gives 6.
  EXPECT_EQ(ccsds::readDataLengthField(tc.data()), 6);

  ccsds::writeSequenceCount(tc.data(), 0x3FFF);
  EXPECT_EQ(be16(tc, 2), 0xFFFF);
  ccsds::writeSequenceCount(tc.data(), 0);
  EXPECT_EQ(be16(tc, 2), 0xC000) << "flags kept, count 0";
  // Bits above the 14-bit count never reach the flags.
  ccsds::writeSequenceCount(tc.data(), 0xFFFF);
  EXPECT_EQ(tc[2] >> 6, 3);
}

TEST(PacketIdFields, SerialiseKeepsTheVersionBitsOfTheTarget) {
  PacketId id(1, true, 101);
  // Type 1 gives 0x1000, the secondary header flag 0x0800 and APID 101 is 0x65, together 0x1865.
  EXPECT_EQ(id.raw(), 0x1865);
  std::array<uint8_t, 2> buf = {0xA0, 0x00};  // top bits 101
  uint8_t* cursor = buf.data();
  size_t written = 0;
  // LITTLE is asked for, but the bytes still come out as 18 65: this class does not follow the
  // byte order here.
  ASSERT_EQ(id.serialize(&cursor, &written, 2, ByteOrder::LITTLE), RESULT_OK);
  EXPECT_EQ(buf[0], 0xA0 | 0x18);
  EXPECT_EQ(buf[1], 0x65);
  EXPECT_EQ(written, 2u);
  // written already stands at 2, so a limit of 3 leaves one byte and the word does not fit. cursor
  // is at the end of buf by now, so nothing may be written before the refusal.
  EXPECT_EQ(id.serialize(&cursor, &written, 3, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);

  PacketId back;
  const uint8_t* in = buf.data();
  size_t remaining = 2;
  ASSERT_EQ(back.deserialize(&in, &remaining, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(back, id);
  EXPECT_EQ(back.deserialize(&in, &remaining, ByteOrder::BIG),
            SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
}

TEST(PacketSeqCtrlFields, RoundTripAndByteOrder) {
  PacketSeqCtrl sc(3, 0x1ABC);
  std::array<uint8_t, 2> buf{};
  size_t written = 0;
  ASSERT_EQ(sc.serialize(buf.data(), &written, 2, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(be16(buf.data()), 0xDABC);
  // Unlike PacketId this class follows the byte order: 0xDABC starts with BC on a little-endian
  // host. The plain-pointer form does not count on from written either, so a limit of 2 is enough
  // again.
  ASSERT_EQ(sc.serialize(buf.data(), &written, 2, ByteOrder::HOST), RESULT_OK);
  EXPECT_EQ(buf[0], 0xBC);
  EXPECT_EQ(sc.serialize(buf.data(), &written, 1, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  buf = {0xDA, 0xBC};
  PacketSeqCtrl back;
  size_t read = 0;
  ASSERT_EQ(back.deserialize(buf.data(), &read, 2, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(back, sc);
}

TEST(SpacePacketReader, FieldsOfAGoodTelecommand) {
  TcFields f;
  f.seqFlags = 2;
  f.seqCount = 77;
  f.appData = {9, 9};
  Bytes tc = encodeTc(f);
  tc[0] |= 0xE0;
  SpacePacketReader reader(tc.data(), tc.size());
  EXPECT_EQ(reader.checkLength(), RESULT_OK);
  EXPECT_EQ(reader.getApid(), 101);
  EXPECT_EQ(reader.getCcsdsVersion(), 0) << "the word carries no version bits";
  EXPECT_TRUE(reader.isTelecommand());
  EXPECT_FALSE(reader.isTelemetry());
  EXPECT_TRUE(reader.hasSecondaryHeader());
  EXPECT_EQ(reader.getSequenceFlags(), 2);
  EXPECT_EQ(reader.getSequenceCount(), 77);
  EXPECT_EQ(reader.getTotalPacketLength(), tc.size());
  EXPECT_EQ(reader.getPacketDataField(), tc.data() + 6);
  EXPECT_EQ(reader.getRawPacket(), tc.data());
  EXPECT_EQ(reader.getPacketIdFields(), PacketId(1, true, 101));
}

TEST(SpacePacketReader, LengthChecksNeverReadBeyondTheBuffer) {
  Bytes tc = encodeTc(17, 1, {1, 2, 3});
  struct Case {
    size_t size;
    ReturnCode expected;
  } cases[] = {
      {tc.size(), RESULT_OK},
      {tc.size() + 4, RESULT_OK},  // longer buffers are the distributor's business
      {tc.size() - 1, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {6, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {5, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {0, SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
  };
  // Makes room for the tc.size() + 4 case, whose copy would otherwise run past the end of tc.
  tc.resize(tc.size() + 4);
  for (const Case& c : cases) {
    // A copy of exactly c.size bytes, so the sanitizer sees every read beyond it.
    Bytes exact(tc.begin(), tc.begin() + static_cast<std::ptrdiff_t>(c.size));
    // data() of an empty vector may be null, and null gives RESULT_FAILED instead of
    // SERIALIZE_STREAM_TOO_SHORT. The literal provides a valid pointer for size 0.
    const uint8_t* data = c.size == 0 ? reinterpret_cast<const uint8_t*>("") : exact.data();
    SpacePacketReader reader;
    EXPECT_EQ(reader.setBuffer(data, c.size), c.expected) << "size " << c.size;
    EXPECT_EQ(reader.checkLength(), c.expected) << "size " << c.size;
    if (c.size <= 6) {
      EXPECT_EQ(reader.getPacketDataField(), nullptr);
    }
    if (c.size < 6) {
      EXPECT_EQ(reader.getPacketIdWord(), 0);
      EXPECT_EQ(reader.getDataLengthField(), 0);
    }
  }
  SpacePacketReader none;
  EXPECT_TRUE(none.isNull());
  EXPECT_EQ(none.checkLength(), RESULT_FAILED);
  EXPECT_EQ(none.setBuffer(nullptr, 10), RESULT_FAILED);
}

TEST(SpacePacketCreator, WritesTheHeaderAndKeepsOutOfRangeValuesOut) {
  SpacePacketCreator creator;
  EXPECT_FALSE(creator.isValid());
  std::array<uint8_t, 6> buf{};
  size_t written = 0;
  // Made without fields: everything 0, which is in range, but not valid until set.
  EXPECT_EQ(creator.serialize(buf.data(), &written, 6, ByteOrder::BIG), RESULT_FAILED);
  creator.setApid(101);
  EXPECT_TRUE(creator.isValid());
  // The APID has 11 bits, so 2047 is the highest; a higher value leaves the old one in place. The
  // sequence count behaves likewise above 14 bits.
  creator.setApid(2048);
  EXPECT_EQ(creator.getApid(), 101);
  creator.setSequenceCount(0x3FFF);
  creator.setSequenceCount(0x4000);
  EXPECT_EQ(creator.getSequenceCount(), 0x3FFF);
  creator.setPacketType(1);
  creator.setSecondaryHeaderFlag();
  creator.setSequenceFlags(3);
  creator.setDataLengthField(6);
  ASSERT_EQ(creator.serialize(buf.data(), &written, 6, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(hexText(buf.data(), 6), "18 65 ff ff 00 06");
  EXPECT_EQ(creator.serializedLength(), 6u);

  // Too small a target: the words before the failing one stay written.
  std::array<uint8_t, 6> small{};
  uint8_t* cursor = small.data();
  // The cursor form counts on from written, so a leftover 6 would already exceed the limit of 5.
  // From 0, two words fit and the third would need 6 bytes.
  written = 0;
  EXPECT_EQ(creator.serialize(&cursor, &written, 5, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(cursor, small.data() + 4);

  const uint8_t* in = buf.data();
  size_t remaining = 6;
  // Six good header bytes are offered, so the failure is not about the data: a creator cannot be
  // filled from a buffer.
  EXPECT_EQ(creator.deserialize(&in, &remaining, ByteOrder::BIG), RESULT_FAILED);
}
