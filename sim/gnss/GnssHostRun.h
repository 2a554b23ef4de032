#pragma once

#include <string>

// The host run's GNSS: the two receivers on "/dev/gps0" of the run root behind the board's
// reset and select lines, and Debian's gpsd reading them, a child that dies with the program,
// on the port of RUZA_GPSD_PORT (default "2947"). RUZA_SIM_GNSS sets the first faults, the file
// sim/gnss/faults of the run root the later ones (read every second); "gpsd-down" starts gpsd
// only GPSD_DOWN_MS after start-up. Call from the main thread, before any object is built.
namespace sim::gnss {

constexpr unsigned GPSD_DOWN_MS = 8000;

// False (with the reason) when a part could not be started; `port` is set in every case. gpsd
// takes some 20 ms to listen: it comes up while the other stand-ins are set up, and
// awaitHostGpsd waits for it before the GPS controller connects.
bool startHostGnss(std::string& port, std::string& error);
// False (with the reason) when gpsd, started and not held back by "gpsd-down", does not listen
// within 3 s.
bool awaitHostGpsd(std::string& error);

}  // namespace sim::gnss
