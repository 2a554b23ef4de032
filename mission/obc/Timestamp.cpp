/*
 * Freezes the calendar time at construction and turns it into a file name prefix, which the path
 * builder puts between directory and name when asked to.
 */
#include "mission/obc/Timestamp.h"

#include <iomanip>

#include "framework/core/serviceinterface/ServiceInterface.h"

Timestamp::Timestamp() {
  if (SystemClock::readCalendarTime(time) != RESULT_OK) {
    time = CalendarTime{};
    warningStream << "Timestamp::Timestamp: Failed to get time" << std::endl;
  }
}

std::string Timestamp::str() {
  // setw holds for one field and is repeated, while setfill stays: month 5, day 3 give "05-03".
  text << time.year << "-" << std::setw(2) << std::setfill('0') << time.month << "-"
       << std::setw(2) << time.day << "--" << std::setw(2) << time.hour << "-" << std::setw(2)
       << time.minute << "-" << std::setw(2) << time.second << "--";
  return text.str();
}

std::string buildTimestampedFilePath(const std::string& directory, const std::string& name,
                                     bool withTimestamp) {
  Timestamp stamp;
  if (withTimestamp) {
    return directory + "/" + stamp.str() + name;
  }
  return directory + "/" + name;
}
