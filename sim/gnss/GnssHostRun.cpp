/*
 * Builds the host run's GNSS chain from the board's lines to gpsd. The order matters: the lines
 * are looked up first, the receivers then open their serial line, and only after that is there a
 * device name to give gpsd. One variable carries the port from the start call to the later waiting
 * call, and stays empty when there is nothing to wait for.
 */
#include "sim/gnss/GnssHostRun.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/HostSettings.h"
#include "platform/SimulatedGpio.h"
#include "sim/boardtools/SimulatedBoard.h"
#include "sim/framework/FaultFileCache.h"
#include "sim/gnss/GnssReceiverSim.h"
#include "sim/gnss/GpsdProcess.h"

namespace sim::gnss {

namespace {

// The port of a started gpsd not yet seen listening; empty when there is none to wait for.
std::string awaitedPort;

struct BoardLine {
  std::string chip;
  unsigned offset = 0;
};

bool findLine(const char* name, BoardLine& line) {
  char chip[64]{};
  if (platform::SimulatedGpioChips::seam().ctxlessFindLine(name, chip, sizeof(chip),
                                                           &line.offset) != 1) {
    return false;
  }
  line.chip = chip;
  return true;
}

std::function<int()> levelOf(const BoardLine& line) {
  // Copies of the returned function share this one line object, which lives as long as the last
  // copy.
  auto kept = std::make_shared<platform::KeptLine>(line.chip, line.offset);
  return [kept] { return kept->level(); };
}

struct ResetWatch {
  GnssReceiverSim* receivers;
  unsigned receiver;
};

void onResetLevel(void* context, int level) {
  auto* watch = static_cast<ResetWatch*>(context);
  // Only the falling level matters: it starts the time without a fix. A level still held low is
  // seen by the receivers' own tick.
  if (level == 0) watch->receivers->resetSeen(watch->receiver);
}

}  // namespace

bool startHostGnss(std::string& port, std::string& error) {
  const char* portSetting = std::getenv("RUZA_GPSD_PORT");
  port = portSetting != nullptr && *portSetting != '\0' ? portSetting : "2947";
  BoardLine reset[2];
  BoardLine select;
  if (!findLine("reset_gnss_0", reset[0]) || !findLine("reset_gnss_1", reset[1]) ||
      !findLine("gnss_mux_select", select)) {
    error = "no GNSS lines";
    return false;
  }
  GnssReceiverSim::Lines lines{{levelOf(reset[0]), levelOf(reset[1])}, levelOf(select)};
  // Never deleted, because the watchers registered below keep raw pointers to it after this call
  // returns.
  static auto* receivers = new GnssReceiverSim(lines);
  static ResetWatch watches[2] = {{receivers, 0}, {receivers, 1}};
  for (unsigned i = 0; i < 2; i++) {
    platform::SimulatedGpioChips::instance().setOutputWatcher(reset[i].chip, reset[i].offset,
                                                              &onResetLevel, &watches[i]);
  }
  const char* env = std::getenv("RUZA_SIM_GNSS");
  const std::string setting = env != nullptr ? env : "";
  GnssFaults first;
  // Parsed here only for "gpsd-down", which must be known before gpsd starts; the receivers get
  // their faults from the source set below.
  parseGnssFaults(setting, first);
  const std::string folder = platform::resolvePath("/sim/gnss");
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::string faultFile = folder + "/faults";
  // Each tick asks: the file is read again only after it changed.
  auto faults = std::make_shared<FaultFileCache<GnssFaults, 1>>(
      faultFile, [setting](const std::string& path, size_t) {
        GnssFaults read;
        // The setting holds until the file has a "gnss" key, whose value then replaces it whole:
        // "silent" over a setting of "nofix" gives silent alone.
        std::string text = setting;
        for (const auto& [name, value] : boardtools::readKeyValues(path)) {
          if (name == "gnss") text = value;
        }
        parseGnssFaults(text, read);
        return read;
      });
  // Set before start(), since the worker thread reads the source without a lock.
  receivers->setFaultSource([faults] { return faults->faultOf(0); });
  if (!receivers->start("/dev/gps0")) {
    error = "no pseudo-terminal at /dev/gps0";
    return false;
  }
  static GpsdProcess gpsd;
  if (!gpsd.start(port, receivers->deviceName(), folder + "/gpsd.log", true,
                  first.gpsdDown ? GPSD_DOWN_MS : 0, error)) {
    return false;
  }
  // A held-back gpsd leaves this empty, as it comes up only after 8000 ms and a wait of 3000 ms
  // would fail.
  awaitedPort = first.gpsdDown ? std::string() : port;
  return true;
}

bool awaitHostGpsd(std::string& error) {
  if (awaitedPort.empty()) return true;
  const std::string port = awaitedPort;
  // Cleared before the wait, so a second call returns true at once, even after a failure.
  awaitedPort.clear();
  // The GPS controller connects at its initialisation: gpsd should be there by then.
  if (!GpsdProcess::waitUntilListening(port, 3000)) {
    error = "gpsd does not listen on port " + port;
    return false;
  }
  return true;
}

}  // namespace sim::gnss
