/*
 * Turns a receiver state into the text of one NMEA cycle. Each sentence is first built as a bare
 * body, then framed with its checksum. Without a fix the position fields are left empty but their
 * commas stay, so a reader still finds later fields in their places. Satellites in view are listed
 * with or without a fix.
 */
#include "sim/gnss/Nmea.h"

#include <cmath>
#include <cstdio>

namespace sim::gnss {

namespace {

// ddmm.mmmm (or dddmm.mmmm) and its hemisphere.
std::string angle(double degrees, int degreeDigits, char positive, char negative) {
  // 47.5 with two degree digits gives "4730.0000,N", and 8.25 with three gives "00815.0000,E". The
  // comma inside makes the result two fields, which is why callers put a lone "," in its place.
  double magnitude = std::fabs(degrees);
  int whole = static_cast<int>(magnitude);
  double minutes = (magnitude - whole) * 60.0;
  char text[32];
  std::snprintf(text, sizeof(text), "%0*d%07.4f,%c", degreeDigits, whole, minutes,
                degrees >= 0 ? positive : negative);
  return text;
}

std::string timeOfDay(const ReceiverState& state, tm& broken) {
  gmtime_r(&state.utcSeconds, &broken);
  char text[48];
  std::snprintf(text, sizeof(text), "%02d%02d%02d.%02u", broken.tm_hour, broken.tm_min,
                broken.tm_sec, state.milliseconds / 10);
  return text;
}

}  // namespace

std::string sentence(const std::string& body) {
  uint8_t sum = 0;
  // The XOR runs over the body alone, without "$" and "*": "AB" gives 0x41 ^ 0x42 = 0x03, so
  // "$AB*03".
  for (char c : body) sum ^= static_cast<uint8_t>(c);
  char tail[8];
  std::snprintf(tail, sizeof(tail), "*%02X\r\n", sum);
  return "$" + body + tail;
}

std::vector<std::string> cycleSentences(const ReceiverState& state) {
  const bool fix = state.fixMode >= 2;
  tm broken{};
  // Also fills `broken`, from which the date below is taken, so time and date belong to the same
  // second.
  const std::string hhmmss = timeOfDay(state, broken);
  const std::string lat = angle(state.latitude, 2, 'N', 'S');
  const std::string lon = angle(state.longitude, 3, 'E', 'W');
  std::vector<std::string> out;
  char body[256];
  // Speed goes out in knots: 3.75 m/s / 0.514444 prints as 7.29. tm_mon counts from 0 and tm_year
  // from 1900, hence the + 1 and % 100.
  std::snprintf(body, sizeof(body), "GPRMC,%s,%c,%s,%s,%.2f,0.0,%02d%02d%02d,,,%c", hhmmss.c_str(),
                fix ? 'A' : 'V', fix ? lat.c_str() : ",", fix ? lon.c_str() : ",",
                fix ? state.speedMps / 0.514444 : 0.0, broken.tm_mday, broken.tm_mon + 1,
                broken.tm_year % 100, fix ? 'A' : 'N');
  out.push_back(sentence(body));
  char altitude[32] = "";
  if (state.withAltitude) std::snprintf(altitude, sizeof(altitude), "%.1f", state.altitudeMsl);
  std::snprintf(body, sizeof(body), "GPGGA,%s,%s,%s,%d,%02d,1.0,%s,M,48.0,M,,", hhmmss.c_str(),
                fix ? lat.c_str() : ",", fix ? lon.c_str() : ",", fix ? 1 : 0,
                fix ? state.used : 0, state.withAltitude && fix ? altitude : "");
  out.push_back(sentence(body));
  std::string gsa = "GPGSA,A," + std::to_string(state.fixMode < 1 ? 1 : state.fixMode);
  // The sentence has twelve satellite fields whatever the number used: 7 used gives 01 to 07 and
  // five empty ones.
  for (int i = 0; i < 12; i++) {
    char prn[8] = "";
    if (fix && i < state.used) std::snprintf(prn, sizeof(prn), "%02d", i + 1);
    gsa += std::string(",") + prn;
  }
  out.push_back(sentence(gsa + ",1.8,1.0,1.5"));
  // Four satellites fit in a message, rounded up: 8 make 2 messages, 9 make 3. With none in view
  // one message still goes out, reporting "00".
  const int messages = state.visible > 0 ? (state.visible + 3) / 4 : 1;
  for (int m = 0; m < messages; m++) {
    std::string gsv = "GPGSV," + std::to_string(messages) + "," + std::to_string(m + 1) + "," +
                      (state.visible < 10 ? "0" : "") + std::to_string(state.visible);
    for (int s = m * 4; s < state.visible && s < m * 4 + 4; s++) {
      char satellite[32];
      std::snprintf(satellite, sizeof(satellite), ",%02d,45,%03d,40", s + 1, (s * 30) % 360);
      gsv += satellite;
    }
    out.push_back(sentence(gsv));
  }
  return out;
}

}  // namespace sim::gnss
