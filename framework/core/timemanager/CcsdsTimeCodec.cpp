/*
 * Converts between timeval, calendar fields, the binary CDS and CCS time codes and ISO text. A
 * binary decoder derives the layout and total length from the P-field in the first byte, and reads
 * further only when the buffer holds that length. The two entry points for any format try ISO text
 * first and then pick a binary decoder by the code id. The decoders write their time result only
 * after all checks have passed.
 */
#include "framework/core/timemanager/CcsdsTimeCodec.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr uint8_t CDS_ID = 4;
constexpr uint8_t CCS_ID = 5;
// P-field bits of the day segmented code.
constexpr uint8_t CDS_AGENCY_EPOCH = 0x08;
constexpr uint8_t CDS_24_BIT_DAYS = 0x04;
constexpr uint8_t CDS_SUB_MS_MASK = 0x03;
// P-field bits of the calendar segmented code.
constexpr uint8_t CCS_DAY_OF_YEAR = 0x08;
constexpr uint8_t CCS_SUB_SECOND_MASK = 0x07;

// Longest ISO text looked at; anything beyond is no part of either form.
constexpr size_t ISO_BUFFER_SIZE = 64;

// Most significant byte first: 0x11 0x1F gives 0x111F, which is 4383. Four bytes are the most that
// fit the result.
uint32_t readBig(const uint8_t* p, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; i++) value = (value << 8) | p[i];
  return value;
}

// The top bit stays part of the id: 0x40 gives 4 (CDS), but 0xC0 gives 12, which matches no
// decoder.
uint8_t timeCodeId(uint8_t pField) { return static_cast<uint8_t>(pField >> 4); }

}  // namespace

bool CcsdsTimeCodec::isLeapYear(uint32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

uint32_t CcsdsTimeCodec::daysInMonth(uint32_t month, uint32_t year) {
  static constexpr uint8_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // This check keeps the table index in range; with 0 days, no day number fits an invalid month.
  if (month < 1 || month > 12) return 0;
  if (month == 2 && isLeapYear(year)) return 29;
  return DAYS[month - 1];
}

ReturnCode CcsdsTimeCodec::timevalToCdsShort(const timeval& time, CdsShortTimeCode& to) {
  // Negative seconds must be refused before the cast below, which would turn them into huge
  // positive values.
  if (time.tv_sec < 0 || time.tv_usec < 0 || time.tv_usec >= 1000000) return TIME_INVALID;
  uint64_t seconds = static_cast<uint64_t>(time.tv_sec);
  uint64_t days = seconds / SECONDS_PER_DAY + DAYS_CCSDS_TO_UNIX_EPOCH;
  // The short form has two bytes for the day count.
  if (days > 0xFFFF) return TIME_INVALID;
  // The part below a millisecond is dropped: 86401 s and 500,999 us become day 4384 and 1500 ms.
  uint32_t msOfDay = static_cast<uint32_t>((seconds % SECONDS_PER_DAY) * 1000 +
                                           static_cast<uint64_t>(time.tv_usec) / 1000);
  to.pField = CdsShortTimeCode::P_FIELD;
  // Shifting out single bytes makes the layout independent of the host's byte order.
  to.dayMsb = static_cast<uint8_t>(days >> 8);
  to.dayLsb = static_cast<uint8_t>(days);
  to.msDayHh = static_cast<uint8_t>(msOfDay >> 24);
  to.msDayH = static_cast<uint8_t>(msOfDay >> 16);
  to.msDayL = static_cast<uint8_t>(msOfDay >> 8);
  to.msDayLl = static_cast<uint8_t>(msOfDay);
  return RESULT_OK;
}

timeval CcsdsTimeCodec::cdsShortEarliest() {
  timeval earliest{};
  // cdsToTimeval refuses day 4383, so the first time that can be read back is the start of day
  // 4384, 1970-01-02.
  earliest.tv_sec = SECONDS_PER_DAY;
  return earliest;
}

timeval CcsdsTimeCodec::cdsShortLatest() {
  // Needs 64 bits: 61,152 days after the Unix epoch plus the last day's seconds make
  // 5,283,619,199.
  const int64_t lastDaySecond =
      static_cast<int64_t>(0xFFFF - DAYS_CCSDS_TO_UNIX_EPOCH) * SECONDS_PER_DAY +
      (SECONDS_PER_DAY - 1);
  // A 32-bit time_t ends in 2038, long before the day count does.
  const int64_t timeMax = static_cast<int64_t>(std::numeric_limits<time_t>::max());
  timeval latest{};
  latest.tv_sec = static_cast<time_t>(lastDaySecond < timeMax ? lastDaySecond : timeMax);
  latest.tv_usec = 999999;
  return latest;
}

bool CcsdsTimeCodec::fitsCdsShort(const timeval& time) {
  CdsShortTimeCode code{};
  // Encoding alone is not enough: a time on 1970-01-01 encodes as day 4383, which decoding
  // refuses. Hence the round trip.
  if (timevalToCdsShort(time, code) != RESULT_OK) return false;
  timeval back{};
  return cdsToTimeval(back, reinterpret_cast<const uint8_t*>(&code), nullptr, sizeof(code)) ==
         RESULT_OK;
}

ReturnCode CcsdsTimeCodec::cdsToTimeval(timeval& to, const uint8_t* from, size_t* foundLength,
                                        size_t maxLength) {
  if (from == nullptr || maxLength < 1) return TIME_LENGTH_MISMATCH;
  const uint8_t p = from[0];
  if (timeCodeId(p) != CDS_ID) return TIME_UNSUPPORTED_FORMAT;
  if (p & CDS_AGENCY_EPOCH) return TIME_UNSUPPORTED_EPOCH;

  const size_t dayBytes = (p & CDS_24_BIT_DAYS) ? 3 : 2;
  const uint8_t subMsKind = p & CDS_SUB_MS_MASK;
  const size_t subMsBytes = subMsKind == 1 ? 2 : (subMsKind == 2 ? 4 : 0);
  // P-field, days, four bytes of milliseconds, then the sub-millisecond part: 7 bytes for the
  // shortest form, 1 + 3 + 4 + 4 = 12 for the longest.
  const size_t length = 1 + dayBytes + 4 + subMsBytes;
  // Set before the length check, so the caller learns the needed size even when the buffer is too
  // short.
  if (foundLength != nullptr) *foundLength = length;
  if (maxLength < length) return TIME_LENGTH_MISMATCH;

  // Day 4383 (1970-01-01) is refused as well: the conversion only takes days after it.
  const uint32_t days = readBig(from + 1, dayBytes);
  // The check also keeps the unsigned subtraction below from wrapping.
  if (days <= DAYS_CCSDS_TO_UNIX_EPOCH) return TIME_INVALID;
  const uint32_t msOfDay = readBig(from + 1 + dayBytes, 4);
  if (msOfDay >= MS_PER_DAY) return TIME_INVALID;

  const int64_t seconds =
      static_cast<int64_t>(days - DAYS_CCSDS_TO_UNIX_EPOCH) * SECONDS_PER_DAY + msOfDay / 1000;
  // A 24-bit day count can reach far beyond a 32-bit time_t.
  if (seconds > static_cast<int64_t>(std::numeric_limits<time_t>::max())) return TIME_INVALID;
  // With 1500 ms of the day, one second goes into the seconds and 500,000 us stay here; a
  // sub-millisecond value of 250 us then makes 500,250.
  uint32_t usec = (msOfDay % 1000) * 1000;
  if (subMsKind == 1) {
    // Microseconds of the millisecond.
    const uint32_t subMs = readBig(from + 1 + dayBytes + 4, 2);
    if (subMs > 999) return TIME_INVALID;
    usec += subMs;
  } else if (subMsKind == 2) {
    // Nanoseconds of the millisecond.
    const uint32_t subMs = readBig(from + 1 + dayBytes + 4, 4);
    if (subMs > 999999) return TIME_INVALID;
    // Nanoseconds are cut to whole microseconds: 123,456 adds 123.
    usec += subMs / 1000;
  }
  to.tv_sec = static_cast<time_t>(seconds);
  to.tv_usec = static_cast<suseconds_t>(usec);
  return RESULT_OK;
}

ReturnCode CcsdsTimeCodec::ccsToCalendar(CalendarTime& to, const uint8_t* from, size_t* foundLength,
                                         size_t maxLength) {
  if (from == nullptr || maxLength < 1) return TIME_LENGTH_MISMATCH;
  const uint8_t p = from[0];
  if (timeCodeId(p) != CCS_ID) return TIME_UNSUPPORTED_FORMAT;
  const size_t subSecondBytes = p & CCS_SUB_SECOND_MASK;
  // Eight fixed bytes are the P-field, two for the year, two for the date, and hour, minute and
  // second.
  const size_t length = 8 + subSecondBytes;
  if (foundLength != nullptr) *foundLength = length;
  if (maxLength < length) return TIME_LENGTH_MISMATCH;
  if (subSecondBytes == 7) return TIME_INVALID;

  CalendarTime time{};
  time.year = readBig(from + 1, 2);
  const bool dayOfYearForm = (p & CCS_DAY_OF_YEAR) != 0;
  // Bytes 3 and 4 are read both ways and the P-field decides which reading counts: 0x00 0x3C is
  // day 60 of the year, 0x03 0x01 is March 1.
  const uint32_t dayOfYear = readBig(from + 3, 2);
  const uint32_t month = from[3];
  const uint32_t day = from[4];
  if (dayOfYearForm) {
    // Only a coarse limit; dayOfYearToMonthDay refuses day 366 in a common year.
    if (dayOfYear < 1 || dayOfYear > 366) return TIME_INVALID;
  } else {
    if (month < 1 || month > 12) return TIME_INVALID;
    if (day < 1 || day > 31) return TIME_INVALID;
  }
  time.hour = from[5];
  time.minute = from[6];
  time.second = from[7];
  if (time.hour > 23 || time.minute > 59 || time.second > 59) return TIME_INVALID;
  for (size_t i = 0; i < subSecondBytes; i++) {
    if (from[8 + i] > 99) return TIME_INVALID;
  }

  if (dayOfYearForm) {
    ReturnCode result = dayOfYearToMonthDay(dayOfYear, time.year, time.month, time.day);
    if (result != RESULT_OK) return result;
  } else {
    // A day the month does not have (February 30) would silently roll into the next month.
    if (day > daysInMonth(month, time.year)) return TIME_INVALID;
    time.month = month;
    time.day = day;
  }
  // The first byte counts hundredths of a second, the second byte hundredths of those: 12 and 34
  // give 123,400 us.
  if (subSecondBytes >= 1) time.usecond += static_cast<uint32_t>(from[8]) * 10000;
  if (subSecondBytes >= 2) time.usecond += static_cast<uint32_t>(from[9]) * 100;
  to = time;
  return RESULT_OK;
}

ReturnCode CcsdsTimeCodec::isoTextToCalendar(CalendarTime& to, const char* text, size_t length) {
  if (text == nullptr || length == 0) return TIME_UNSUPPORTED_FORMAT;
  // Ground text carries no terminator: scan a bounded, terminated copy.
  char buffer[ISO_BUFFER_SIZE];
  // One byte is kept back for the terminator.
  const size_t copied = length < ISO_BUFFER_SIZE - 1 ? length : ISO_BUFFER_SIZE - 1;
  std::memcpy(buffer, text, copied);
  buffer[copied] = '\0';

  unsigned short year = 0, month = 0, day = 0, hour = 0, minute = 0, dayOfYear = 0;
  float seconds = 0;
  CalendarTime time{};
  // For "2024-060T..." this pattern stops after two conversions, because a digit stands where the
  // second dash should be, and the day-of-year pattern is tried. The count covers conversions
  // only, so a text without the final Z matches too.
  if (std::sscanf(buffer, "%4hu-%2hu-%2huT%2hu:%2hu:%fZ", &year, &month, &day, &hour, &minute,
                  &seconds) == 6) {
    if (year > 9999 || month < 1 || month > 12) return TIME_INVALID;
    if (day < 1 || day > daysInMonth(month, year)) return TIME_INVALID;
    time.month = month;
    time.day = day;
  } else if (std::sscanf(buffer, "%4hu-%3huT%2hu:%2hu:%fZ", &year, &dayOfYear, &hour, &minute,
                         &seconds) == 5) {
    if (year > 9999) return TIME_INVALID;
    if (dayOfYearToMonthDay(dayOfYear, year, time.month, time.day) != RESULT_OK) {
      return RESULT_FAILED;
    }
  } else {
    return TIME_UNSUPPORTED_FORMAT;
  }
  // Written this way so that NaN fails as well.
  if (!(seconds >= 0.0f && seconds < 60.0f)) return TIME_INVALID;
  if (hour > 23 || minute > 59) return TIME_INVALID;
  time.year = year;
  time.hour = hour;
  time.minute = minute;
  time.second = static_cast<uint32_t>(seconds);
  // 12.5 splits into second 12 and 500,000 us.
  const float fraction = seconds - static_cast<float>(time.second);
  time.usecond = static_cast<uint32_t>(static_cast<double>(fraction) * 1000000.0);
  if (time.second > 59 || time.usecond > 999999) return TIME_INVALID;
  to = time;
  return RESULT_OK;
}

ReturnCode CcsdsTimeCodec::dayOfYearToMonthDay(uint32_t dayOfYear, uint32_t year, uint32_t& month,
                                               uint32_t& day) {
  const uint32_t daysOfYear = isLeapYear(year) ? 366 : 365;
  if (dayOfYear < 1 || dayOfYear > daysOfYear) return TIME_INVALID_DAY_OF_YEAR;
  uint32_t remaining = dayOfYear;
  uint32_t m = 1;
  // Day 61 of 2023 leaves 30 after January and 2 after February, so it is March 2. The range check
  // above guarantees that the loop ends by December.
  while (remaining > daysInMonth(m, year)) {
    remaining -= daysInMonth(m, year);
    m++;
  }
  month = m;
  day = remaining;
  return RESULT_OK;
}

ReturnCode CcsdsTimeCodec::anyToTimeval(timeval& to, const uint8_t* from, size_t* foundLength,
                                        size_t maxLength) {
  if (from == nullptr || maxLength < 1) return TIME_LENGTH_MISMATCH;
  CalendarTime calendar{};
  // Trying text first cannot capture a binary code: bytes with id 4 or 5 lie in 0x40 to 0x5F,
  // where no number starts. Malformed text starting with a digit has id 3 and ends as an
  // unsupported format. foundLength is not written for text.
  if (maxLength >= ISO_MIN_LENGTH &&
      isoTextToCalendar(calendar, reinterpret_cast<const char*>(from), maxLength) == RESULT_OK) {
    return SystemClock::calendarToTimeval(calendar, to);
  }
  switch (timeCodeId(from[0])) {
    case CDS_ID:
      return cdsToTimeval(to, from, foundLength, maxLength);
    case CCS_ID: {
      ReturnCode result = ccsToCalendar(calendar, from, foundLength, maxLength);
      if (result != RESULT_OK) return result;
      return SystemClock::calendarToTimeval(calendar, to);
    }
    default:
      return TIME_UNSUPPORTED_FORMAT;
  }
}

ReturnCode CcsdsTimeCodec::anyToCalendar(CalendarTime& to, const uint8_t* from, size_t length) {
  // The limit itself is already too long.
  if (length >= MAX_ANY_LENGTH) return TIME_LENGTH_MISMATCH;
  if (from == nullptr || length < 1) return TIME_LENGTH_MISMATCH;
  if (length >= ISO_MIN_LENGTH &&
      isoTextToCalendar(to, reinterpret_cast<const char*>(from), length) == RESULT_OK) {
    return RESULT_OK;
  }
  switch (timeCodeId(from[0])) {
    // CDS goes through timeval and so keeps the limits of cdsToTimeval, while CCS is decoded
    // straight to calendar fields and may lie before 1970.
    case CDS_ID: {
      timeval time{};
      ReturnCode result = cdsToTimeval(time, from, nullptr, length);
      if (result != RESULT_OK) return result;
      return SystemClock::timevalToCalendar(time, to);
    }
    case CCS_ID:
      return ccsToCalendar(to, from, nullptr, length);
    default:
      return TIME_UNSUPPORTED_FORMAT;
  }
}
