/*
 * Checks the codec's conversions between binary CCSDS time codes, ISO text, timeval and
 * CalendarTime against values worked out by hand. Input bytes are copied into an exactly sized
 * heap block, decoded, and compared with the expected time or error code; many cases then repeat
 * the same bytes through the dispatching anyTo functions. Outputs are often preset to odd values
 * such as 7, 77 or 0xAA, so that a refused input can be seen to leave them alone. Two rules run
 * through the cases: a length that contradicts the P-field is reported before the fields are
 * judged, and a failure does not hand out a partial time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/timemanager/CcsdsTimeCodec.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Codec = CcsdsTimeCodec;

// Every decoder is handed a heap copy of exactly the given length, so a read past the end
// trips AddressSanitizer.
struct Exact {
  // An empty input still gets a one-byte block and a size of 0, so the decoder sees a non-null
  // pointer and has to go by the length alone.
  explicit Exact(const Bytes& bytes) : data(new uint8_t[bytes.empty() ? 1 : bytes.size()]) {
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    size = bytes.size();
  }
  // Only the characters are copied, without a terminating zero, so a text parser that looks for
  // the end of a C string runs off the block.
  explicit Exact(const std::string& text) : Exact(Bytes(text.begin(), text.end())) {}
  ~Exact() { delete[] data; }
  // The struct owns its block, so a copy would free it twice.
  Exact(const Exact&) = delete;
  Exact& operator=(const Exact&) = delete;
  uint8_t* data;
  size_t size;
};

// Views the encoded struct as raw bytes. This relies on the struct having no padding: the
// comparisons below expect exactly seven bytes, P-field first, then two day bytes and four
// millisecond bytes, high byte first.
Bytes cdsBytes(const CdsShortTimeCode& code) {
  const auto* p = reinterpret_cast<const uint8_t*>(&code);
  return Bytes(p, p + sizeof(code));
}

timeval tv(time_t s, suseconds_t us) {
  timeval t{};
  t.tv_sec = s;
  t.tv_usec = us;
  return t;
}

// One complete CDS stamp with the Unix time it must decode to.
struct CdsCase {
  const char* what;
  // P-field first, then big-endian days, milliseconds and, if announced, the sub-millisecond part.
  // In the first case 0x5CBD is day 23741; less the 4383 days from 1958 to 1970 that is 19358
  // days, times 86400 gives 1672531200, and 0x01F4 is 500 ms.
  Bytes code;
  time_t seconds;
  // Milliseconds and sub-milliseconds together. Nanoseconds are cut to whole microseconds:
  // 0x000F423F is 999999 ns, which adds 999 us to the 500 ms and not 1000.
  suseconds_t usec;
};

// Days since 1958-01-01 and milliseconds of day worked out by hand from the calendar.
const CdsCase CDS_CASES[] = {
    {"2023-01-01T00:00:00.500", {0x40, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4}, 1672531200, 500000},
    {"first accepted day 1970-01-02", {0x40, 0x11, 0x20, 0, 0, 0, 0}, 86400, 0},
    {"century leap year 2000-03-01", {0x40, 0x3C, 0x28, 0, 0, 0, 0}, 951868800, 0},
    {"last ms of 1999", {0x40, 0x3B, 0xEB, 0x05, 0x26, 0x58, 0x18}, 946684799, 0},
    {"2100-03-01T23:59:59.999 (2100 no leap year)",
     {0x40, 0xCA, 0xD4, 0x05, 0x26, 0x5B, 0xFF},
     4107628799,
     999000},
    {"24-bit day count", {0x44, 0x00, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4}, 1672531200, 500000},
    {"16-bit sub-ms field adds 300 us",
     {0x41, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4, 0x01, 0x2C},
     1672531200,
     500300},
    {"16-bit sub-ms field at 999 us",
     {0x41, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4, 0x03, 0xE7},
     1672531200,
     500999},
    {"32-bit sub-ms field is nanoseconds",
     {0x42, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4, 0x00, 0x0F, 0x42, 0x3F},
     1672531200,
     500999},
    {"reserved sub-ms kind 3 adds no bytes",
     {0x43, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4},
     1672531200,
     500000},
    {"24-bit days and 16-bit sub-ms",
     {0x45, 0x00, 0x5E, 0x65, 0x02, 0xAF, 0x55, 0x83, 0x00, 0x05},
     1709209845,
     123005},
};

}  // namespace

TEST(CdsTimeCode, DecodesHandComputedCodes) {
  for (const auto& c : CDS_CASES) {
    SCOPED_TRACE(c.what);
    Exact in(c.code);
    // Neither field may be left as it was: many cases expect zero microseconds, which a zeroed
    // output would show even if the decoder never wrote it.
    timeval out = tv(-1, -1);
    size_t found = 0;
    ASSERT_EQ(Codec::cdsToTimeval(out, in.data, &found, in.size), RESULT_OK);
    // The length found comes from the P-field: 7 bytes for 0x40, one more for the 24-bit day of
    // 0x44, and two or four more for the sub-millisecond part of 0x41 or 0x42.
    EXPECT_EQ(found, c.code.size());
    EXPECT_EQ(out.tv_sec, c.seconds);
    EXPECT_EQ(out.tv_usec, c.usec);
    // The same code through the dispatcher.
    out = tv(-1, -1);
    // The length output is optional, so null is passed here.
    ASSERT_EQ(Codec::anyToTimeval(out, in.data, nullptr, in.size), RESULT_OK);
    EXPECT_EQ(out.tv_sec, c.seconds);
    EXPECT_EQ(out.tv_usec, c.usec);
  }
}

// Cuts each good code at all shorter lengths, including zero. A stamp with a byte missing must not
// be decoded from what is there, and the output must stay as it was.
TEST(CdsTimeCode, EveryTruncationIsALengthMismatch) {
  for (const auto& c : CDS_CASES) {
    SCOPED_TRACE(c.what);
    for (size_t n = 0; n < c.code.size(); n++) {
      Exact in(Bytes(c.code.begin(), c.code.begin() + static_cast<long>(n)));
      timeval out = tv(7, 7);
      size_t found = 0;
      EXPECT_EQ(Codec::cdsToTimeval(out, in.data, &found, in.size), Codec::TIME_LENGTH_MISMATCH)
          << n;
      // As soon as the P-field is present the decoder reports the full length the code needs, even
      // though it refuses the input. With no bytes there is nothing to derive a length from.
      if (n > 0) {
        EXPECT_EQ(found, c.code.size());
      }
      EXPECT_EQ(Codec::anyToTimeval(out, in.data, nullptr, in.size), Codec::TIME_LENGTH_MISMATCH);
      EXPECT_EQ(out.tv_sec, 7);
      EXPECT_EQ(out.tv_usec, 7);
    }
  }
  timeval out{};
  // A null pointer counts as missing data even when the length claims a complete stamp.
  EXPECT_EQ(Codec::cdsToTimeval(out, nullptr, nullptr, 7), Codec::TIME_LENGTH_MISMATCH);
}

TEST(CdsTimeCode, RejectsMalformedCodes) {
  struct Bad {
    const char* what;
    Bytes code;
    ReturnCode expected;
  };
  // These codes have the full length their P-field asks for, so the refusal must come from the
  // content. The limits are tested one step past the end: 0x05265C00 is 86400000 ms where 86399999
  // is the last of a day, 0x03E8 is 1000 us, and 0x000F4240 is 1000000 ns, each of which would
  // carry into the next larger unit.
  const Bad cases[] = {
      {"day 4383 (1970-01-01)", {0x40, 0x11, 0x1F, 0, 0, 0, 0}, Codec::TIME_INVALID},
      {"day 0", {0x40, 0, 0, 0, 0, 0, 0}, Codec::TIME_INVALID},
      {"agency epoch", {0x48, 0x5C, 0xBD, 0, 0, 0, 0}, Codec::TIME_UNSUPPORTED_EPOCH},
      {"ms of day one past the day",
       {0x40, 0x5C, 0xBD, 0x05, 0x26, 0x5C, 0x00},
       Codec::TIME_INVALID},
      {"ms of day all ones", {0x40, 0x5C, 0xBD, 0xFF, 0xFF, 0xFF, 0xFF}, Codec::TIME_INVALID},
      {"16-bit sub-ms of 1000 us", {0x41, 0x5C, 0xBD, 0, 0, 0, 0, 0x03, 0xE8}, Codec::TIME_INVALID},
      {"32-bit sub-ms of 10^6 ns",
       {0x42, 0x5C, 0xBD, 0, 0, 0, 0, 0x00, 0x0F, 0x42, 0x40},
       Codec::TIME_INVALID},
      {"CCS P-field given to the CDS decoder",
       {0x52, 0x07, 0xE8, 2, 29, 12, 30, 45, 12, 34},
       Codec::TIME_UNSUPPORTED_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exact in(c.code);
    timeval out = tv(7, 7);
    EXPECT_EQ(Codec::cdsToTimeval(out, in.data, nullptr, in.size), c.expected);
    EXPECT_EQ(out.tv_sec, 7);
  }
}

TEST(CdsTimeCode, EncodesAndRoundTrips) {
  CdsShortTimeCode code{};
  // Only whole milliseconds fit the seven-byte form, so the encoder works in the opposite
  // direction of the first decoder case and must give the same bytes.
  ASSERT_EQ(Codec::timevalToCdsShort(tv(1672531200, 500000), code), RESULT_OK);
  EXPECT_EQ(cdsBytes(code), (Bytes{0x40, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4}));
  // Microseconds below a millisecond are cut.
  ASSERT_EQ(Codec::timevalToCdsShort(tv(1709209845, 123999), code), RESULT_OK);
  EXPECT_EQ(cdsBytes(code), (Bytes{0x40, 0x5E, 0x65, 0x02, 0xAF, 0x55, 0x83}));
  // The zero time value is 1970-01-01, day 4383, millisecond 0.
  ASSERT_EQ(Codec::timevalToCdsShort(tv(0, 0), code), RESULT_OK);
  EXPECT_EQ(cdsBytes(code), (Bytes{0x40, 0x11, 0x1F, 0, 0, 0, 0}));

  // Days next to the calendar's awkward spots: the first day the decoder accepts, the last second
  // of 2000-02-29, an ordinary day, and a day after the missing leap day of 2100.
  for (time_t s : {time_t{86400}, time_t{951868799}, time_t{1700000000}, time_t{4107628799}}) {
    // Whole milliseconds only, because anything finer is cut by the encoder and would not come
    // back equal.
    for (suseconds_t us : {0, 1000, 999000}) {
      ASSERT_EQ(Codec::timevalToCdsShort(tv(s, us), code), RESULT_OK);
      timeval back{};
      // The address of the first member stands for the whole stamp, so pField must stay at the
      // start of the struct.
      ASSERT_EQ(Codec::cdsToTimeval(back, &code.pField, nullptr, sizeof(code)), RESULT_OK);
      EXPECT_EQ(back.tv_sec, s);
      EXPECT_EQ(back.tv_usec, us);
    }
  }
}

TEST(CdsTimeCode, EncoderRefusesWhatSixteenBitDaysCannotHold) {
  CdsShortTimeCode code{};
  // A marker that a successful call has to overwrite. It is set again below, where refused calls
  // have to leave it.
  code.dayMsb = 0xAA;
  // 65535 days after 1958 is 2137-06-06; the last second before it still fits.
  const time_t lastSecond = static_cast<time_t>(65535 - 4383) * 86400 + 86399;
  // Day 65535 is 61152 days after 1970, so its last second is 61152 * 86400 + 86399 = 5283619199.
  EXPECT_EQ(Codec::timevalToCdsShort(tv(lastSecond, 0), code), RESULT_OK);
  EXPECT_EQ(code.dayMsb, 0xFF);
  EXPECT_EQ(code.dayLsb, 0xFF);
  code.dayMsb = 0xAA;
  if (sizeof(time_t) > 4) {
    EXPECT_EQ(Codec::timevalToCdsShort(tv(lastSecond + 1, 0), code), Codec::TIME_INVALID);
    EXPECT_EQ(code.dayMsb, 0xAA);
  }
  EXPECT_EQ(Codec::timevalToCdsShort(tv(-1, 0), code), Codec::TIME_INVALID);
  // A full second in the microsecond field is refused and not carried over into the seconds.
  EXPECT_EQ(Codec::timevalToCdsShort(tv(10, 1000000), code), Codec::TIME_INVALID);
  EXPECT_EQ(code.dayMsb, 0xAA);
}

// The range accepted by fitsCdsShort is the one a decoder can read back, which is narrower than
// what timevalToCdsShort encodes: time zero encodes as day 4383, but the decoder takes days from
// 4384 on. Code that stamps data has to use this range, or it writes stamps that cannot be read.
TEST(CdsTimeCode, StampRangeEndsWhereTheReaderStops) {
  EXPECT_EQ(Codec::cdsShortEarliest().tv_sec, 86400);
  EXPECT_EQ(Codec::cdsShortEarliest().tv_usec, 0);
  EXPECT_TRUE(Codec::fitsCdsShort(tv(86400, 0)));
  EXPECT_FALSE(Codec::fitsCdsShort(tv(86399, 999999)));
  EXPECT_FALSE(Codec::fitsCdsShort(tv(0, 0)));
  EXPECT_FALSE(Codec::fitsCdsShort(tv(-1, 0)));
  const timeval latest = Codec::cdsShortLatest();
  EXPECT_TRUE(Codec::fitsCdsShort(latest));
  // The upper end goes down to the last microsecond, although the stamp itself holds only
  // milliseconds; the rest is cut when it is encoded.
  EXPECT_EQ(latest.tv_usec, 999999);
  if (sizeof(time_t) > 4) {
    EXPECT_EQ(latest.tv_sec, static_cast<time_t>(65535 - 4383) * 86400 + 86399);
    EXPECT_FALSE(Codec::fitsCdsShort(tv(latest.tv_sec + 1, 0)));
  }
}

// The day count runs from 1. Day 60 separates the leap rules: it is February 29 in 2024 and 2000,
// but March 1 in 2023, 1900 and 2100, since a century year is a leap year only if it divides by
// 400. Day 152 of 2023 is 151 days of January to May plus one.
TEST(DayOfYear, GregorianLeapRules) {
  struct Case {
    uint32_t dayOfYear, year, month, day;
  };
  const Case cases[] = {
      {1, 2023, 1, 1},   {31, 2023, 1, 31}, {59, 2023, 2, 28},   {60, 2023, 3, 1},
      {60, 2024, 2, 29}, {61, 2024, 3, 1},  {365, 2023, 12, 31}, {366, 2024, 12, 31},
      {60, 2000, 2, 29}, {60, 1900, 3, 1},  {60, 2100, 3, 1},    {152, 2023, 6, 1},
  };
  for (const auto& c : cases) {
    uint32_t month = 0, day = 0;
    ASSERT_EQ(Codec::dayOfYearToMonthDay(c.dayOfYear, c.year, month, day), RESULT_OK)
        << c.dayOfYear << " " << c.year;
    EXPECT_EQ(month, c.month) << c.dayOfYear << " " << c.year;
    EXPECT_EQ(day, c.day) << c.dayOfYear << " " << c.year;
  }
  // Both outputs carry a marker through the four refused calls, so a half-done conversion that
  // sets only the month would show.
  uint32_t month = 77, day = 77;
  EXPECT_EQ(Codec::dayOfYearToMonthDay(366, 2023, month, day), Codec::TIME_INVALID_DAY_OF_YEAR);
  EXPECT_EQ(Codec::dayOfYearToMonthDay(366, 1900, month, day), Codec::TIME_INVALID_DAY_OF_YEAR);
  EXPECT_EQ(Codec::dayOfYearToMonthDay(367, 2024, month, day), Codec::TIME_INVALID_DAY_OF_YEAR);
  EXPECT_EQ(Codec::dayOfYearToMonthDay(0, 2024, month, day), Codec::TIME_INVALID_DAY_OF_YEAR);
  EXPECT_EQ(month, 77u);
  EXPECT_EQ(day, 77u);
}

namespace {

// Compares a whole calendar time. The checks are not fatal, so one run shows all fields that
// differ; usecond is in microseconds.
void expectCalendar(const CalendarTime& t, uint32_t year, uint32_t month, uint32_t day,
                    uint32_t hour, uint32_t minute, uint32_t second, uint32_t usecond) {
  EXPECT_EQ(t.year, year);
  EXPECT_EQ(t.month, month);
  EXPECT_EQ(t.day, day);
  EXPECT_EQ(t.hour, hour);
  EXPECT_EQ(t.minute, minute);
  EXPECT_EQ(t.second, second);
  EXPECT_EQ(t.usecond, usecond);
}

}  // namespace

TEST(CcsTimeCode, MonthDayAndDayOfYearForms) {
  CalendarTime t{};
  size_t found = 0;
  {
    // The fields are plain binary numbers, not BCD. The low three bits of the P-field count the
    // sub-second bytes after the eight fixed ones, so 0x52 announces 10 bytes. Each sub-second
    // byte holds two decimal digits: 12 and 34 give 0.1234 s, or 123400 us.
    Exact in(Bytes{0x52, 0x07, 0xE8, 2, 29, 12, 30, 45, 12, 34});
    ASSERT_EQ(Codec::ccsToCalendar(t, in.data, &found, in.size), RESULT_OK);
    EXPECT_EQ(found, 10u);
    expectCalendar(t, 2024, 2, 29, 12, 30, 45, 123400);
    timeval v{};
    ASSERT_EQ(Codec::anyToTimeval(v, in.data, nullptr, in.size), RESULT_OK);
    EXPECT_EQ(v.tv_sec, 1709209845);
    EXPECT_EQ(v.tv_usec, 123400);
  }
  {
    // Further sub-second bytes are checked but not used.
    Exact in(Bytes{0x53, 0x07, 0xE7, 12, 31, 23, 59, 59, 99, 99, 99});
    ASSERT_EQ(Codec::ccsToCalendar(t, in.data, &found, in.size), RESULT_OK);
    EXPECT_EQ(found, 11u);
    expectCalendar(t, 2023, 12, 31, 23, 59, 59, 999900);
  }
  {
    Exact in(Bytes{0x50, 0x07, 0xE7, 1, 1, 0, 0, 0});
    ASSERT_EQ(Codec::ccsToCalendar(t, in.data, &found, in.size), RESULT_OK);
    expectCalendar(t, 2023, 1, 1, 0, 0, 0, 0);
  }
  // With P-field 0x58 the two bytes after the year hold a big-endian day of year in place of month
  // and day, so the length stays 8.
  struct DoyCase {
    uint16_t year, dayOfYear;
    uint32_t month, day;
  };
  for (const DoyCase& c : {DoyCase{2023, 60, 3, 1}, DoyCase{2024, 60, 2, 29},
                           DoyCase{2024, 366, 12, 31}, DoyCase{2023, 1, 1, 1}}) {
    Exact in(Bytes{0x58, static_cast<uint8_t>(c.year >> 8), static_cast<uint8_t>(c.year),
                   static_cast<uint8_t>(c.dayOfYear >> 8), static_cast<uint8_t>(c.dayOfYear), 6, 7,
                   8});
    ASSERT_EQ(Codec::ccsToCalendar(t, in.data, nullptr, in.size), RESULT_OK) << c.dayOfYear;
    expectCalendar(t, c.year, c.month, c.day, 6, 7, 8, 0);
  }
}

TEST(CcsTimeCode, RejectsOutOfRangeFieldsAndTruncation) {
  struct Bad {
    const char* what;
    Bytes code;
    ReturnCode expected;
  };
  // Two different errors cover the day of year. A number outside 1 to 366 is TIME_INVALID whatever
  // the year, as with 0x016F, which is 367; 366 passes that range but not the calendar of 2023 and
  // gives TIME_INVALID_DAY_OF_YEAR. A sub-second byte may be at most 99, also in the third place,
  // where its value is not used.
  const Bad cases[] = {
      {"month 13", {0x52, 0x07, 0xE8, 13, 29, 12, 30, 45, 12, 34}, Codec::TIME_INVALID},
      {"month 0", {0x50, 0x07, 0xE8, 0, 1, 0, 0, 0}, Codec::TIME_INVALID},
      {"day 0", {0x50, 0x07, 0xE8, 1, 0, 0, 0, 0}, Codec::TIME_INVALID},
      {"day 32", {0x50, 0x07, 0xE8, 1, 32, 0, 0, 0}, Codec::TIME_INVALID},
      {"February 30", {0x50, 0x07, 0xE8, 2, 30, 0, 0, 0}, Codec::TIME_INVALID},
      {"February 29 of 2023", {0x50, 0x07, 0xE7, 2, 29, 0, 0, 0}, Codec::TIME_INVALID},
      {"April 31", {0x50, 0x07, 0xE8, 4, 31, 0, 0, 0}, Codec::TIME_INVALID},
      {"hour 24", {0x50, 0x07, 0xE8, 1, 1, 24, 0, 0}, Codec::TIME_INVALID},
      {"minute 60", {0x50, 0x07, 0xE8, 1, 1, 0, 60, 0}, Codec::TIME_INVALID},
      {"second 60", {0x50, 0x07, 0xE8, 1, 1, 0, 0, 60}, Codec::TIME_INVALID},
      {"sub-second byte 100", {0x51, 0x07, 0xE8, 1, 1, 0, 0, 0, 100}, Codec::TIME_INVALID},
      {"third sub-second byte 100",
       {0x53, 0x07, 0xE8, 1, 1, 0, 0, 0, 1, 2, 100},
       Codec::TIME_INVALID},
      {"seven sub-second bytes",
       {0x57, 0x07, 0xE8, 1, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7},
       Codec::TIME_INVALID},
      {"day of year 366 in 2023",
       {0x58, 0x07, 0xE7, 0x01, 0x6E, 0, 0, 0},
       Codec::TIME_INVALID_DAY_OF_YEAR},
      {"day of year 367", {0x58, 0x07, 0xE8, 0x01, 0x6F, 0, 0, 0}, Codec::TIME_INVALID},
      {"day of year 0", {0x58, 0x07, 0xE8, 0x00, 0x00, 0, 0, 0}, Codec::TIME_INVALID},
      {"CDS P-field given to the CCS decoder",
       {0x40, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4, 0},
       Codec::TIME_UNSUPPORTED_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Exact in(c.code);
    CalendarTime t{};
    t.year = 7;
    EXPECT_EQ(Codec::ccsToCalendar(t, in.data, nullptr, in.size), c.expected);
    EXPECT_EQ(t.year, 7u);
    // The case left out starts with a CDS P-field. The dispatcher would hand it to the CDS
    // decoder, which takes it as a good stamp.
    if (c.expected != Codec::TIME_UNSUPPORTED_FORMAT) {
      EXPECT_EQ(Codec::anyToCalendar(t, in.data, in.size), c.expected);
    }
  }
  const Bytes full{0x52, 0x07, 0xE8, 2, 29, 12, 30, 45, 12, 34};
  // Starts at zero so that the empty input is covered as well, where no length can be announced.
  for (size_t n = 0; n < full.size(); n++) {
    Exact in(Bytes(full.begin(), full.begin() + static_cast<long>(n)));
    CalendarTime t{};
    size_t found = 0;
    EXPECT_EQ(Codec::ccsToCalendar(t, in.data, &found, in.size), Codec::TIME_LENGTH_MISMATCH) << n;
    if (n > 0) {
      EXPECT_EQ(found, 10u);
    }
    EXPECT_EQ(Codec::anyToCalendar(t, in.data, in.size), Codec::TIME_LENGTH_MISMATCH) << n;
  }
  // The seven-byte sub-second form is refused for length first, as announced.
  Exact shortSeven(Bytes{0x57, 0x07, 0xE8, 1, 1, 0, 0, 0});
  CalendarTime t{};
  EXPECT_EQ(Codec::ccsToCalendar(t, shortSeven.data, nullptr, shortSeven.size),
            Codec::TIME_LENGTH_MISMATCH);
}

TEST(IsoTimeText, CalendarAndDayOfYearForms) {
  struct Case {
    const char* text;
    uint32_t year, month, day, hour, minute, second, usecond;
  };
  // The date comes as month and day or as a three-digit day of year; the first two texts name the
  // same instant. Fraction digits are decimal places, so .5 is 500000 us and .25 is 250000 us.
  const Case cases[] = {
      {"2023-06-01T10:20:30.5Z", 2023, 6, 1, 10, 20, 30, 500000},
      {"2023-152T10:20:30.5Z", 2023, 6, 1, 10, 20, 30, 500000},
      {"2024-060T00:00:00Z", 2024, 2, 29, 0, 0, 0, 0},
      {"2023-060T23:59:59.25Z", 2023, 3, 1, 23, 59, 59, 250000},
      {"2024-02-29T12:30:45Z", 2024, 2, 29, 12, 30, 45, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Exact in{std::string(c.text)};
    CalendarTime t{};
    ASSERT_EQ(Codec::isoTextToCalendar(t, reinterpret_cast<const char*>(in.data), in.size),
              RESULT_OK);
    expectCalendar(t, c.year, c.month, c.day, c.hour, c.minute, c.second, c.usecond);
  }
}

TEST(IsoTimeText, RejectsOutOfRangeAndForeignText) {
  struct Bad {
    const char* text;
    ReturnCode expected;
  };
  // The seconds field must be plain digits: a sign, nan and an exponent, which a general number
  // parser would take, are refused. A day of year the year does not have gives RESULT_FAILED here,
  // unlike the binary form. Text without the expected shape, such as a space for the T, is an
  // unsupported format and not an invalid time.
  const Bad cases[] = {
      {"2023-13-01T10:20:30Z", Codec::TIME_INVALID},
      {"2023-00-01T10:20:30Z", Codec::TIME_INVALID},
      {"2023-02-29T10:20:30Z", Codec::TIME_INVALID},
      {"2023-06-00T10:20:30Z", Codec::TIME_INVALID},
      {"2023-06-01T24:00:00Z", Codec::TIME_INVALID},
      {"2023-06-01T10:60:00Z", Codec::TIME_INVALID},
      {"2023-06-01T10:20:60Z", Codec::TIME_INVALID},
      {"2023-06-01T10:20:-1Z", Codec::TIME_INVALID},
      {"2023-06-01T10:20:nanZ", Codec::TIME_INVALID},
      {"2023-06-01T10:20:1e9Z", Codec::TIME_INVALID},
      {"-001-06-01T10:20:30Z", Codec::TIME_INVALID},
      {"2023-366T10:20:30Z", RESULT_FAILED},
      {"2023-000T10:20:30Z", RESULT_FAILED},
      {"2023-06-01 10:20:30Z", Codec::TIME_UNSUPPORTED_FORMAT},
      {"not a time at all, really", Codec::TIME_UNSUPPORTED_FORMAT},
      {"", Codec::TIME_UNSUPPORTED_FORMAT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Exact in{std::string(c.text)};
    CalendarTime t{};
    t.year = 7;
    EXPECT_EQ(Codec::isoTextToCalendar(t, reinterpret_cast<const char*>(in.data), in.size),
              c.expected);
    EXPECT_EQ(t.year, 7u);
  }
}

TEST(IsoTimeText, TextIsBoundedByItsLength) {
  // No terminator and the length cutting the text: only the given bytes count.
  const std::string text = "2023-06-01T10:20:30.5Z";
  Exact in{text};
  CalendarTime t{};
  // Nineteen characters end just after the seconds, so the fraction is not seen and the closing Z
  // turns out not to be needed.
  ASSERT_EQ(Codec::isoTextToCalendar(t, reinterpret_cast<const char*>(in.data), 19), RESULT_OK);
  expectCalendar(t, 2023, 6, 1, 10, 20, 30, 0);
  // Ten characters are the date alone, which is not enough for a time.
  EXPECT_EQ(Codec::isoTextToCalendar(t, reinterpret_cast<const char*>(in.data), 10),
            Codec::TIME_UNSUPPORTED_FORMAT);
  // A long text without terminator is read only up to its length.
  std::string longText = text + std::string(300, '9');
  Exact big{longText};
  // What follows the Z is ignored: the 300 nines neither make the text fail nor lengthen the
  // fraction.
  ASSERT_EQ(Codec::isoTextToCalendar(t, reinterpret_cast<const char*>(big.data), big.size),
            RESULT_OK);
  expectCalendar(t, 2023, 6, 1, 10, 20, 30, 500000);
  EXPECT_EQ(Codec::isoTextToCalendar(t, nullptr, 20), Codec::TIME_UNSUPPORTED_FORMAT);
}

TEST(AnyTimeCode, DispatchesByLengthAndPField) {
  {
    Exact in{std::string("2023-06-01T10:20:30.5Z")};
    timeval v{};
    ASSERT_EQ(Codec::anyToTimeval(v, in.data, nullptr, in.size), RESULT_OK);
    EXPECT_EQ(v.tv_sec, 1685614830);
    EXPECT_EQ(v.tv_usec, 500000);
    CalendarTime t{};
    ASSERT_EQ(Codec::anyToCalendar(t, in.data, in.size), RESULT_OK);
    expectCalendar(t, 2023, 6, 1, 10, 20, 30, 500000);
  }
  {
    // A CDS stamp at the start of a longer buffer is not taken for text.
    Bytes buffer(255, 0x30);
    const Bytes stamp{0x40, 0x5D, 0x54, 0x02, 0x38, 0x17, 0xA4};
    std::copy(stamp.begin(), stamp.end(), buffer.begin());
    Exact in(buffer);
    timeval v{};
    size_t found = 0;
    ASSERT_EQ(Codec::anyToTimeval(v, in.data, &found, in.size), RESULT_OK);
    // The length found is that of the stamp, not of the buffer, so a caller can tell where the
    // next field starts.
    EXPECT_EQ(found, 7u);
    EXPECT_EQ(v.tv_sec, 1685614830);
    EXPECT_EQ(v.tv_usec, 500000);
    CalendarTime t{};
    ASSERT_EQ(Codec::anyToCalendar(t, in.data, in.size), RESULT_OK);
    expectCalendar(t, 2023, 6, 1, 10, 20, 30, 500000);
  }
  {
    // anyToCalendar takes 255 bytes above but refuses 256. Day 0 would give TIME_INVALID if the
    // stamp were decoded, so the error shows that the length is judged first.
    Bytes buffer(256, 0);
    buffer[0] = 0x40;
    Exact in(buffer);
    CalendarTime t{};
    EXPECT_EQ(Codec::anyToCalendar(t, in.data, in.size), Codec::TIME_LENGTH_MISMATCH);
  }
  // Ten bytes are enough for either binary form, so the P-field alone causes the refusal. 0xC0 is
  // the CDS value 0x40 with the top bit set, which must not be masked away.
  for (uint8_t p : {0x00, 0x10, 0x20, 0x30, 0x60, 0xC0, 0xFF}) {
    Exact in(Bytes{p, 0x5C, 0xBD, 0x00, 0x00, 0x01, 0xF4, 0, 0, 0});
    timeval v{};
    CalendarTime t{};
    EXPECT_EQ(Codec::anyToTimeval(v, in.data, nullptr, in.size), Codec::TIME_UNSUPPORTED_FORMAT);
    EXPECT_EQ(Codec::anyToCalendar(t, in.data, in.size), Codec::TIME_UNSUPPORTED_FORMAT);
  }
  timeval v{};
  CalendarTime t{};
  EXPECT_EQ(Codec::anyToTimeval(v, nullptr, nullptr, 0), Codec::TIME_LENGTH_MISMATCH);
  EXPECT_EQ(Codec::anyToCalendar(t, nullptr, 0), Codec::TIME_LENGTH_MISMATCH);
  // A malformed ISO text long enough to be tried falls back to the P-field ('2' is 0x32).
  Exact text{std::string("2023-13-01T10:20:30Z")};
  EXPECT_EQ(Codec::anyToCalendar(t, text.data, text.size), Codec::TIME_UNSUPPORTED_FORMAT);
}
