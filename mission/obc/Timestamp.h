#pragma once

#include <sstream>
#include <string>

#include "framework/core/timemanager/SystemClock.h"

// The time of day as text for file names: "2022-05-03--14-07-09--".
class Timestamp {
 public:
  // Reads the clock now; a failed read leaves every time field zero.
  Timestamp();
  virtual ~Timestamp() = default;

  // Writes the time text into the object's text and returns all of it. Meant for one call per
  // object: a second call writes the time text again after the first.
  std::string str();

 private:
  std::ostringstream text;
  CalendarTime time{};
};

// The directory, "/", the time text (only withTimestamp) and the name, joined as they stand.
std::string buildTimestampedFilePath(const std::string& directory, const std::string& name,
                                     bool withTimestamp);
