/*
 * Tests the time stamper with a clock under the test's control, from the time read to the seven
 * stamp bytes and back through its reader side. The fixture installs a clock seam whose read
 * function returns a shared variable, so a test chooses the current time by setting that variable
 * before it asks for a stamp. The main rule is that a written stamp can be read back: a time
 * outside the readable range, or a clock that fails, gives the nearest or earliest readable stamp
 * and not an error.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/core/timemanager/SystemClock.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The time the fake clock reports. It is a global because the seam takes plain functions, which
// cannot carry state of their own.
timespec fakeNow{};
int fakeRead(timespec* now) {
  *now = fakeNow;
  return 0;
}
// Fails the way a system call does, with -1 and errno set, and leaves the output untouched.
int failingRead(timespec*) {
  errno = EIO;
  return -1;
}
int noWrite(const timespec*) { return -1; }
const RealtimeClockSeam fakeSeam{fakeRead, noWrite};
const RealtimeClockSeam failingSeam{failingRead, noWrite};

// The stamper is a member, so it is constructed before SetUp installs the seam and destroyed after
// TearDown has removed it. Each test gets a new one, with no time read yet.
class TimeStamper : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set anew for each test, because tests change the shared variable. The 500000000 ns are the
    // 500 ms seen as 0x01F4 in the expected stamp.
    fakeNow = {1672531200, 500000000};
    SystemClock::setRealtimeSeam(&fakeSeam);
  }
  // The seam is set for the whole process, so leaving it in place would give later tests the fake
  // time.
  void TearDown() override { SystemClock::setRealtimeSeam(nullptr); }

  CdsShortTimeStamper stamper{objects::TIME_STAMPER};
};

const Bytes STAMP_2023{0x40, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4};

}  // namespace

TEST_F(TimeStamper, SerializesTheCurrentTimeAsCdsShortStamp) {
  // The stamp goes behind two bytes already counted as written. The 0xEE filling on both sides
  // shows a write outside bytes 2 to 8.
  Bytes buffer(16, 0xEE);
  uint8_t* cursor = buffer.data() + 2;
  size_t written = 2;
  // The byte order is ignored: the stamp is always big-endian.
  ASSERT_EQ(stamper.serialize(&cursor, &written, buffer.size(), ByteOrder::LITTLE), RESULT_OK);
  EXPECT_EQ(cursor, buffer.data() + 9);
  EXPECT_EQ(written, 9u);
  EXPECT_EQ(Bytes(buffer.begin() + 2, buffer.begin() + 9), STAMP_2023);
  EXPECT_EQ(buffer[9], 0xEE);
  EXPECT_EQ(buffer[1], 0xEE);
  EXPECT_EQ(stamper.serializedLength(), 7u);
  EXPECT_EQ(stamper.getStampSize(), 7u);

  // Seven bytes behind 5 do not fit below 11.
  cursor = buffer.data();
  // 5 + 7 is 12, one more than the maximum given. A refused call moves neither the cursor nor the
  // count, so the caller can go on from where it was.
  written = 5;
  EXPECT_EQ(stamper.serialize(&cursor, &written, 11, ByteOrder::BIG),
            SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(cursor, buffer.data());
  EXPECT_EQ(written, 5u);
  // Without a running count only the maximum limits the write.
  cursor = buffer.data();
  EXPECT_EQ(stamper.serialize(&cursor, nullptr, 7, ByteOrder::BIG), RESULT_OK);
  EXPECT_EQ(cursor, buffer.data() + 7);
}

TEST_F(TimeStamper, WriteStampChecksTheRoom) {
  Bytes buffer(7, 0xEE);
  // The room is checked before the first byte is written, so a buffer one byte short stays as it
  // was.
  EXPECT_EQ(stamper.writeStamp(buffer.data(), 6), SerializeIF::SERIALIZE_BUFFER_TOO_SHORT);
  EXPECT_EQ(buffer, Bytes(7, 0xEE));
  ASSERT_EQ(stamper.writeStamp(buffer.data(), 7), RESULT_OK);
  EXPECT_EQ(buffer, STAMP_2023);
}

TEST_F(TimeStamper, UnreadableClockGivesTheEarliestReadableStamp) {
  SystemClock::setRealtimeSeam(&failingSeam);
  Bytes buffer(7, 0xEE);
  // The clock error is not passed on: the caller gets RESULT_OK and can recognise the failure only
  // by the stamp itself.
  ASSERT_EQ(stamper.writeStamp(buffer.data(), buffer.size()), RESULT_OK);
  // Day 4384 (1970-01-02), not the epoch day 4383 that no reader takes.
  EXPECT_EQ(buffer, (Bytes{0x40, 0x11, 0x20, 0, 0, 0, 0}));
  EXPECT_EQ(stamper.readStamp(buffer.data(), buffer.size()), RESULT_OK);
}

TEST_F(TimeStamper, EveryStampWrittenIsReadBack) {
  const time_t lastDay = static_cast<time_t>(65535 - 4383) * 86400;
  struct Case {
    timespec now;
    Bytes stamp;
  };
  // Times before day 4384 are raised to its start and lose their own milliseconds: 86399.999 s
  // gives millisecond 0, not 999. From 86400 s on the time is kept, so 1000000 ns gives
  // millisecond 1.
  std::vector<Case> cases = {
      {{0, 0}, {0x40, 0x11, 0x20, 0, 0, 0, 0}},
      {{86399, 999000000}, {0x40, 0x11, 0x20, 0, 0, 0, 0}},
      {{86400, 0}, {0x40, 0x11, 0x20, 0, 0, 0, 0}},
      {{86400, 1000000}, {0x40, 0x11, 0x20, 0, 0, 0, 1}},
  };
  if (sizeof(time_t) > 4) {
    // The last millisecond of day 65535, and everything after it.
    const Bytes last{0x40, 0xFF, 0xFF, 0x05, 0x26, 0x5B, 0xFF};
    cases.push_back({{lastDay + 86399, 999000000}, last});
    cases.push_back({{lastDay + 86400, 0}, last});
    cases.push_back({{lastDay * 4, 0}, last});
  }
  for (const Case& c : cases) {
    fakeNow = c.now;
    Bytes buffer(7, 0xEE);
    ASSERT_EQ(stamper.writeStamp(buffer.data(), buffer.size()), RESULT_OK);
    EXPECT_EQ(buffer, c.stamp) << c.now.tv_sec;
    EXPECT_EQ(stamper.readStamp(buffer.data(), buffer.size()), RESULT_OK) << c.now.tv_sec;
  }
}

TEST_F(TimeStamper, ReadsStampsBackAndRefusesBadOnes) {
  // One byte less than a stamp is refused as a short stream, before the codec's own length error
  // can appear, and the read time stays at zero.
  EXPECT_EQ(stamper.readStamp(STAMP_2023.data(), 6), SerializeIF::SERIALIZE_STREAM_TOO_SHORT);
  EXPECT_EQ(stamper.getReadTime().tv_sec, 0);
  ASSERT_EQ(stamper.readStamp(STAMP_2023.data(), STAMP_2023.size()), RESULT_OK);
  EXPECT_EQ(stamper.getReadTime().tv_sec, 1672531200);
  EXPECT_EQ(stamper.getReadTime().tv_usec, 500000);
  // A bad stamp leaves the last good time.
  const Bytes epochDay{0x40, 0x11, 0x1F, 0, 0, 0, 0};
  EXPECT_EQ(stamper.readStamp(epochDay.data(), epochDay.size()), CcsdsTimeCodec::TIME_INVALID);
  const Bytes agencyEpoch{0x48, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4};
  EXPECT_EQ(stamper.readStamp(agencyEpoch.data(), agencyEpoch.size()),
            CcsdsTimeCodec::TIME_UNSUPPORTED_EPOCH);
  EXPECT_EQ(stamper.getReadTime().tv_sec, 1672531200);

  // Stamp inside a longer packet: only the stamp is decoded.
  Bytes packet = STAMP_2023;
  packet.resize(40, 0x31);
  ASSERT_EQ(stamper.readStamp(packet.data(), packet.size()), RESULT_OK);
  EXPECT_EQ(stamper.getReadTime().tv_sec, 1672531200);

  const uint8_t* cursor = STAMP_2023.data();
  size_t remaining = 7;
  // Even a complete, good stamp is refused here: deserialize is not a way to read a time,
  // readStamp is.
  EXPECT_EQ(stamper.deserialize(&cursor, &remaining, ByteOrder::BIG), RESULT_FAILED);
}

TEST_F(TimeStamper, IsFoundAsStamperAndReader) {
  auto* manager = ObjectManager::singleton();
  // The stamper has several base classes whose parts can lie at different addresses, so the lookup
  // must return the pointer converted to the interface asked for. The casts make the comparison
  // use that same conversion.
  EXPECT_EQ(manager->findObjectAs<TimeStamperIF>(objects::TIME_STAMPER),
            static_cast<TimeStamperIF*>(&stamper));
  EXPECT_EQ(manager->findObjectAs<TimeReaderIF>(objects::TIME_STAMPER),
            static_cast<TimeReaderIF*>(&stamper));
  TimeStamperIF* asStamper = &stamper;
  Bytes buffer(7);
  ASSERT_EQ(asStamper->writeStamp(buffer.data(), buffer.size()), RESULT_OK);
  EXPECT_EQ(buffer, STAMP_2023);
  // Through the SerializeIF view as one field of a record.
  SerializeIF* field = &stamper;
  size_t size = 0;
  // This overload takes the buffer itself and not a cursor, and size counts up from the zero set
  // above.
  ASSERT_EQ(field->serialize(buffer.data(), &size, buffer.size()), RESULT_OK);
  EXPECT_EQ(size, 7u);
}
