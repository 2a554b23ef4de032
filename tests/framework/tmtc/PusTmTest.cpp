/*
 * Checks the three telemetry classes: the creator that serialises a packet, the reader that parses
 * one, and the writer that patches one in place. FixedStamp serves as both time stamper and time
 * reader, which fixes the layout at 6 bytes of primary header, 7 of secondary header, 7 of stamp,
 * then source data and 2 of CRC. The ground codec supplies the expected bytes and the input
 * packets, so the classes are not merely tested against each other. Reader and writer need a
 * successful parsePacket before their other calls take effect.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "framework/core/serialize/SerialBufferAdapter.h"
#include "framework/tmtc/packets/pus/PusTmCreator.h"
#include "framework/tmtc/packets/pus/PusTmReader.h"
#include "tests/support/PusTestCodec.h"

using namespace testsupport;

namespace {

// Writes and reads a fixed 7-byte stamp, so the bytes of a created packet are known.
class FixedStamp : public TimeStamperIF, public TimeReaderIF {
 public:
  using SerializeIF::deserialize;
  using SerializeIF::serialize;
  ReturnCode serialize(uint8_t** buffer, size_t* size, size_t maxSize, ByteOrder) const override {
    // Checked before the copy, so a refusal leaves the buffer, cursor and size as they were.
    if (!serialFits(*size, 7, maxSize)) {
      return SERIALIZE_BUFFER_TOO_SHORT;
    }
    std::memcpy(*buffer, VALID_CDS_STAMP, 7);
    *buffer += 7;
    *size += 7;
    return RESULT_OK;
  }
  size_t serializedLength() const override { return 7; }
  ReturnCode deserialize(const uint8_t**, size_t*, ByteOrder) override { return RESULT_FAILED; }
  ReturnCode writeStamp(uint8_t* buffer, size_t maxSize) override {
    size_t n = 0;
    // The cursor advanced here is this method's own copy of the pointer; the caller's stays at the
    // start of the stamp.
    return serialize(&buffer, &n, maxSize, ByteOrder::BIG);
  }
  size_t getStampSize() const override { return 7; }
  ReturnCode readStamp(const uint8_t* buffer, size_t maxSize) override {
    readCalls++;
    // Kept so that a test can see how many bytes the reader offered.
    lastMax = maxSize;
    if (maxSize < 7) {
      return SerializeIF::SERIALIZE_STREAM_TOO_SHORT;
    }
    // The first byte alone decides. The refusal code is a distinct value, so a test can tell that
    // the reader passes it on unchanged.
    return buffer[0] == 0x40 ? RESULT_OK : refusal;
  }
  timeval& getReadTime() override { return readTime; }

  int readCalls = 0;
  size_t lastMax = 0;
  ReturnCode refusal = 0x1000;
  timeval readTime{};
};

Bytes serializeTm(const PusTmCreator& creator, size_t extra = 0) {
  // The filler makes any byte that serialize leaves alone recognisable; the test with the CRC
  // switched off depends on it.
  Bytes out(creator.serializedLength() + extra, 0xEE);
  size_t written = 0;
  EXPECT_EQ(creator.serialize(out.data(), &written, out.size(), ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(written, creator.serializedLength());
  return out;
}

}  // namespace

TEST(PusTmCreator, NewCreatorDefaultsAndValidity) {
  PusTmCreator creator;
  EXPECT_EQ(creator.getPusVersion(), 2);
  // 7 bytes of secondary header and 2 of CRC, less one; with no stamper set, no stamp is counted.
  EXPECT_EQ(creator.getDataLengthField(), 8);
  EXPECT_TRUE(creator.crcCalculationEnabled());
  EXPECT_FALSE(creator.getSpacePacketCreator().isValid());
  EXPECT_EQ(creator.getPacketIdWord(), 0x0800) << "TM with secondary header, APID 0";
  Bytes out(creator.serializedLength());
  size_t written = 0;
  EXPECT_EQ(creator.serialize(out.data(), &written, out.size(), ByteOrder::BIG), RESULT_FAILED)
      << "an APID never set must not serialise";
  creator.setApid(101);
  EXPECT_TRUE(creator.getSpacePacketCreator().isValid());
}

TEST(PusTmCreator, PacketWithStampAndSourceDataMatchesTheGroundDecoder) {
  FixedStamp stamp;
  PusTmCreator creator;
  creator.setApid(101);
  creator.setService(17);
  creator.setSubservice(2);
  creator.setMessageTypeCounter(0x1234);
  creator.setTimeStamper(stamp);
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(creator.setRawUserData(data, sizeof(data)), RESULT_OK);
  // 8 for the bare packet, 7 for the stamp and 10 for the data, which agrees with 32 total bytes
  // less 7.
  EXPECT_EQ(creator.getDataLengthField(), 25);
  ASSERT_EQ(creator.serializedLength(), 32u);

  Bytes out = serializeTm(creator);
  TmFields expected;
  expected.service = 17;
  expected.subservice = 2;
  expected.msgCounter = 0x1234;
  expected.sourceData.assign(data, data + 10);
  // Compared as hex text so that a mismatch prints readable bytes.
  EXPECT_EQ(hexText(out), hexText(encodeTm(expected)));
  TmView v = decodeTm(out);
  ASSERT_TRUE(v.valid);
  EXPECT_TRUE(v.crcOk);
  EXPECT_EQ(v.seqFlags, 0);
  EXPECT_EQ(v.seqCount, 0);
  EXPECT_EQ(v.ccsdsVersion, 0);
  EXPECT_EQ(v.destinationId, 0);
}

TEST(PusTmCreator, SerialisableSourceDataAndCrcOff) {
  FixedStamp stamp;
  PusTmCreator creator;
  creator.setApid(101);
  creator.setService(3);
  creator.setSubservice(25);
  creator.setTimeStamper(stamp);
  creator.disableCrcCalculation();
  const uint8_t body[3] = {0xA, 0xB, 0xC};
  // The last argument puts the element count in front, so 3 bytes of data become 4: 03 0a 0b 0c.
  SerialBufferAdapter<uint8_t> adapter(body, 3, true);
  creator.setSerializableUserData(adapter);
  // 22 bytes for headers, stamp and CRC. Room for the CRC is still reserved although it is not
  // calculated.
  EXPECT_EQ(creator.serializedLength(), 22u + 4);
  Bytes out = serializeTm(creator);
  // CRC bytes keep what the target held.
  EXPECT_EQ(out[out.size() - 2], 0xEE);
  EXPECT_EQ(out[out.size() - 1], 0xEE);
  EXPECT_EQ(hexText(out.data() + 20, 4), "03 0a 0b 0c");
}

TEST(PusTmCreator, RefusesTooSmallATargetBeforeWriting) {
  PusTmCreator creator;
  creator.setApid(101);
  // One byte less than the 15 this packet needs without stamp and data.
  Bytes out(creator.serializedLength() - 1, 0x55);
  uint8_t* cursor = out.data();
  size_t written = 0;
  EXPECT_EQ(creator.serialize(&cursor, &written, out.size(), ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(out, Bytes(out.size(), 0x55));
}

TEST(PusTmReader, ReadsEveryFieldOfAPacket) {
  FixedStamp stamp;
  TmFields f;
  f.service = 5;
  f.subservice = 1;
  f.msgCounter = 9;
  f.destinationId = 0x0102;
  f.timeRef = 3;
  f.seqCount = 100;
  f.sourceData = {1, 2, 3};
  Bytes tm = encodeTm(f);
  PusTmReader reader(&stamp, tm.data(), tm.size());
  EXPECT_TRUE(reader.isNull()) << "nothing parsed yet";
  ASSERT_EQ(reader.parsePacket(), RESULT_OK);
  EXPECT_FALSE(reader.isNull());
  // The stamp starts at offset 13, and the time reader is offered everything from there on, source
  // data and CRC included. It must decide for itself how many bytes belong to the stamp.
  EXPECT_EQ(stamp.lastMax, tm.size() - 13);
  EXPECT_EQ(reader.getPusVersion(), 2);
  EXPECT_EQ(reader.getTimeReferenceStatus(), 3);
  EXPECT_EQ(reader.getService(), 5);
  EXPECT_EQ(reader.getSubservice(), 1);
  EXPECT_EQ(reader.getMessageTypeCounter(), 9);
  EXPECT_EQ(reader.getDestinationId(), 0x0102);
  EXPECT_EQ(reader.getSequenceCount(), 100);
  EXPECT_TRUE(reader.isTelemetry());
  ASSERT_EQ(reader.getUserDataLength(), 3u);
  // Offset 20 is 13 bytes of headers plus the 7-byte stamp. The pointer leads into the original
  // packet, not to a copy.
  EXPECT_EQ(reader.getUserData(), tm.data() + 20);

  f.sourceData = {};
  Bytes empty = encodeTm(f);
  PusTmReader noData(&stamp, empty.data(), empty.size());
  ASSERT_EQ(noData.parsePacket(), RESULT_OK);
  // Without source data the pointer is null rather than pointing at the CRC that follows the
  // stamp.
  EXPECT_EQ(noData.getUserData(), nullptr);
  EXPECT_EQ(noData.getUserDataLength(), 0u);
}

TEST(PusTmReader, RefusesBrokenPackets) {
  FixedStamp stamp;
  Bytes good = encodeTm(TmFields{});
  auto withDataLength = [&](uint16_t dl) {
    Bytes b = good;
    b[4] = static_cast<uint8_t>(dl >> 8);
    b[5] = static_cast<uint8_t>(dl);
    // Keeps the buffer as long as the changed field announces, so a refusal comes from the
    // contents and not from missing bytes.
    b.resize(static_cast<size_t>(dl) + 7);
    return b;
  };
  Bytes badStamp = good;
  // Offset 13 is the first stamp byte; any value but 0x40 makes FixedStamp refuse.
  badStamp[13] = 0x10;
  // The lengths step through the layout. Field 7 gives 14 bytes, one below the minimum; 10 gives
  // 17, leaving 4 for a 7-byte stamp; 14 gives 21, where the stamp ends at 20 and one byte remains
  // for the CRC.
  struct Case {
    const char* name;
    Bytes bytes;
    ReturnCode expected;
  } cases[] = {
      {"good", good, RESULT_OK},
      {"one byte short", Bytes(good.begin(), good.end() - 1),
       SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"data length 7", withDataLength(7), SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"no room for the stamp", withDataLength(10), SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"stamp but no CRC room", withDataLength(14), SerializeIF::SERIALIZE_STREAM_TOO_SHORT},
      {"unreadable stamp", badStamp, 0x1000},
  };
  for (const Case& c : cases) {
    PusTmReader reader(&stamp, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(reader.parsePacket(), c.expected) << c.name;
    // A failed parse must leave the reader null, so isNull can be used to ask whether the fields
    // are usable.
    EXPECT_EQ(reader.isNull(), c.expected != RESULT_OK) << c.name;
  }
  // Even a good packet is refused when there is no time reader for its stamp.
  PusTmReader noTime(nullptr, good.data(), good.size());
  EXPECT_EQ(noTime.parsePacket(), RESULT_FAILED);
}

TEST(PusTmZeroCopyWriter, NumbersAndSealsAStoredPacket) {
  FixedStamp stamp;
  TmFields f;
  f.withCrc = false;
  f.sourceData = {7, 7, 7};
  Bytes tm = encodeTm(f);
  tm[2] |= 0x80;  // flags must survive
  PusTmZeroCopyWriter writer(&stamp, tm.data(), tm.size());
  // Both calls are ignored here because the packet has not been parsed; the sequence word keeps
  // its 0x8000.
  writer.setSequenceCount(5);
  writer.writeCrc();
  EXPECT_EQ(be16(tm, 2), 0x8000) << "no change before a parse";
  ASSERT_EQ(writer.parsePacket(), RESULT_OK);
  // The largest 14-bit count. Together with the flag bits 0x8000 it gives 0xBFFF, so a full count
  // does not disturb the flags.
  writer.setSequenceCount(0x3FFF);
  writer.writeCrc();
  EXPECT_EQ(be16(tm, 2), 0xBFFF);
  EXPECT_TRUE(pusCrcOk(tm));
  // Changing the count makes the CRC just written stale, so writeCrc has to follow the last change
  // to the packet.
  writer.setSequenceCount(0);
  EXPECT_FALSE(pusCrcOk(tm)) << "the CRC covers the count";
  writer.writeCrc();
  EXPECT_TRUE(pusCrcOk(tm));
  EXPECT_EQ(decodeTm(tm).seqCount, 0);
}
