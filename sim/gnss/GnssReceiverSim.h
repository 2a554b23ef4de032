#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/framework/PtyDevice.h"
#include "sim/gnss/Nmea.h"

// The board's two GNSS receivers behind the select line, on one serial line: each second the
// receiver that "gnss_mux_select" picks (low: receiver 0) writes its NMEA cycle. A receiver is
// silent while its reset line is low and has no fix for NO_FIX_AFTER_RESET_MS after, and after
// start.
namespace sim::gnss {

struct GnssFaults {
  bool noFix = false;
  bool noAltitude = false;
  bool silent = false;
  bool gpsdDown = false;
};
// "nofix", "noalt", "silent", "gpsd-down", joined by ','; false when a word is unknown.
bool parseGnssFaults(const std::string& text, GnssFaults& faults);

class GnssReceiverSim {
 public:
  // Levels of the lines as the board drives them (reset: 1 runs, 0 holds in reset; select: 0
  // receiver 0, 1 receiver 1).
  struct Lines {
    std::function<int()> reset[2];
    std::function<int()> select;
  };
  static constexpr uint32_t PERIOD_MS = 1000;
  static constexpr uint32_t NO_FIX_AFTER_RESET_MS = 3000;

  explicit GnssReceiverSim(Lines lines);
  ~GnssReceiverSim();
  GnssReceiverSim(const GnssReceiverSim&) = delete;
  GnssReceiverSim& operator=(const GnssReceiverSim&) = delete;

  // Opens the line at boardPath and starts the receivers.
  bool start(const std::string& boardPath);
  void stop();
  // The line's device, for gpsd.
  const std::string& deviceName() const { return line.slaveName(); }
  // A reset pulse began: the receiver's fix is lost even when the pulse falls between cycles.
  void resetSeen(unsigned receiver);
  // Faults are asked for at every cycle.
  void setFaultSource(std::function<GnssFaults()> source) { faultSource = std::move(source); }
  // The first cycle's UTC time; later cycles count on from it one second each.
  void setStartTime(time_t utc) { nextTime = utc; }
  ReceiverState state() const;

 private:
  void run();
  void tick();

  Lines lines;
  PtyDevice line;
  std::function<GnssFaults()> faultSource;
  std::thread worker;
  mutable std::mutex lock;
  std::condition_variable wake;
  bool running = false;
  time_t nextTime = 0;
  std::array<uint64_t, 2> noFixUntilMs{};
  ReceiverState current;
};

}  // namespace sim::gnss
