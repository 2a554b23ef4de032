#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/core/timemanager/SystemClock.h"

// The 7-byte CCSDS day segmented stamp every PUS TM carries: P-field, days since 1958-01-01
// and milliseconds of the day, both big-endian.
struct CdsShortTimeCode {
  static constexpr size_t SIZE = 7;
  static constexpr uint8_t P_FIELD = 0x40;

  uint8_t pField = P_FIELD;
  uint8_t dayMsb = 0;
  uint8_t dayLsb = 0;
  uint8_t msDayHh = 0;
  uint8_t msDayH = 0;
  uint8_t msDayL = 0;
  uint8_t msDayLl = 0;
};
static_assert(sizeof(CdsShortTimeCode) == CdsShortTimeCode::SIZE);

// Conversions between POSIX time values, CalendarTime and the CCSDS time codes (CDS, CCS) and
// ISO 8601 text. Stateless; every decoder checks the bytes it is given before it reads them.
class CcsdsTimeCodec {
 public:
  static constexpr ReturnCode TIME_UNSUPPORTED_FORMAT = makeReturnCode(ifid::CCSDS_TIME, 0x00);
  static constexpr ReturnCode TIME_UNSUPPORTED_EPOCH = makeReturnCode(ifid::CCSDS_TIME, 0x01);
  static constexpr ReturnCode TIME_LENGTH_MISMATCH = makeReturnCode(ifid::CCSDS_TIME, 0x02);
  static constexpr ReturnCode TIME_INVALID = makeReturnCode(ifid::CCSDS_TIME, 0x03);
  static constexpr ReturnCode TIME_INVALID_DAY_OF_YEAR = makeReturnCode(ifid::CCSDS_TIME, 0x04);

  // Days from 1958-01-01 (the CCSDS epoch) to 1970-01-01.
  static constexpr uint32_t DAYS_CCSDS_TO_UNIX_EPOCH = 4383;
  static constexpr uint32_t SECONDS_PER_DAY = 86400;
  static constexpr uint32_t MS_PER_DAY = 86400000;
  // Texts of at least this many bytes are tried as ISO 8601 before the P-field decides.
  static constexpr size_t ISO_MIN_LENGTH = 19;
  static constexpr size_t MAX_ANY_LENGTH = 256;

  // TIME_INVALID (and `to` untouched) for a time the 16-bit day count cannot hold.
  static ReturnCode timevalToCdsShort(const timeval& time, CdsShortTimeCode& to);
  // The first and the last instant whose CDS short stamp cdsToTimeval reads back: the reader
  // takes no day before 1970-01-02, the 16-bit day count none after 2137-06-06.
  static timeval cdsShortEarliest();
  static timeval cdsShortLatest();
  // True when a stamp of the time can be written and read back.
  static bool fitsCdsShort(const timeval& time);

  // `foundLength` (may be null) receives the length the P-field announces.
  static ReturnCode cdsToTimeval(timeval& to, const uint8_t* from, size_t* foundLength,
                                 size_t maxLength);
  static ReturnCode ccsToCalendar(CalendarTime& to, const uint8_t* from, size_t* foundLength,
                                  size_t maxLength);
  // The text is `length` bytes; it need not be terminated.
  static ReturnCode isoTextToCalendar(CalendarTime& to, const char* text, size_t length);
  static ReturnCode dayOfYearToMonthDay(uint32_t dayOfYear, uint32_t year, uint32_t& month,
                                        uint32_t& day);

  static ReturnCode anyToTimeval(timeval& to, const uint8_t* from, size_t* foundLength,
                                 size_t maxLength);
  static ReturnCode anyToCalendar(CalendarTime& to, const uint8_t* from, size_t length);

  static bool isLeapYear(uint32_t year);
  static uint32_t daysInMonth(uint32_t month, uint32_t year);
};
