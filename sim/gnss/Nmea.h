#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// NMEA 0183 sentences of a GNSS receiver, written on the simulator's side from the sentence
// layouts (not from any flight code: the flight side only reads gpsd's JSON).
namespace sim::gnss {

struct ReceiverState {
  int fixMode = 3;           // 1 no fix, 2 2D, 3 3D
  double latitude = 47.5;    // degrees, north positive
  double longitude = 8.25;   // degrees, east positive
  double altitudeMsl = 412.5;
  bool withAltitude = true;  // false: the GGA altitude field stays empty
  double speedMps = 3.75;
  int used = 7;
  int visible = 8;
  time_t utcSeconds = 0;
  uint32_t milliseconds = 0;
};

// "$<body>*<checksum>\r\n".
std::string sentence(const std::string& body);
// One cycle of the receiver: RMC (time and date first, as receivers send them), GGA, GSA, the
// GSV sentences.
std::vector<std::string> cycleSentences(const ReceiverState& state);

}  // namespace sim::gnss
