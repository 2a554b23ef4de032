#pragma once

#include <gps.h>

#include <cstddef>
#include <cstdint>

#include "framework/core/timemanager/UptimeCountdown.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/fdir/controller/ExtendedControllerBase.h"
#include "mission/acs/GPSDefinitions.h"

// Publishes the GNSS receiver's fix, position, speed and time as a client of the local gpsd.
// It never waits on gpsd: each cycle it reads only what has arrived (at most
// MAX_REPORTS_PER_CYCLE reports, each published in turn), so the ACS controller behind it in
// the same task keeps its period whether gpsd is there, slow or gone.
class GPSHyperionLinuxController : public ExtendedControllerBase {
 public:
  using ResetCallback = ReturnCode (*)(const uint8_t* data, size_t size, void* args);

  static constexpr uint32_t NO_FIX_TIMEOUT_MS = 18000000;
  static constexpr uint32_t MODE_REACH_TIME_MS = 18000;
  static constexpr uint32_t RECONNECT_INTERVAL_MS = 5000;
  static constexpr unsigned MAX_REPORTS_PER_CYCLE = 32;
  static constexpr unsigned NO_MODE_WARNING_COUNT = 10;
  static constexpr const char* GPSD_HOST = "127.0.0.1";
  static constexpr const char* BOARD_GPSD_PORT = "2947";

  // The port of gpsd: the board's by default; the host's start-up sets its setting here before
  // the controller is built. The text must live for the run.
  static void setGpsdPort(const char* port);
  static const char* gpsdPort();

  // The parent is not used: the base always gets NO_OBJECT.
  GPSHyperionLinuxController(ObjectId objectId, ObjectId parentId, bool debugHyperionGps = false);
  ~GPSHyperionLinuxController() override;

  void setResetCallback(ResetCallback callback, void* args);

  ReturnCode initialize() override;
  ReturnCode validateModeCommand(Mode mode, Submode submode, uint32_t* transitionTimeMs) override;
  ReturnCode executeActionCommand(ActionId actionId, QueueId commandedBy, const uint8_t* data,
                                  size_t size) override;
  ReturnCode initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                        LocalDataPoolManager& manager) override;
  LocalPoolDataSetBase* getDataSetHandle(Sid sid) override;

  // What the controller has seen since construction, for tests and diagnosis.
  bool isConnected() const { return connected; }
  uint32_t connectionCount() const { return connections; }
  uint32_t reportCount() const { return reports; }

 protected:
  ReturnCode handleOwnCommand(CommandMessage* message) override;
  void runControlCycle() override;

 private:
  // Opens the connection and asks gpsd once for its JSON watch; false when either failed.
  bool connect();
  void disconnect();
  // Reads and publishes every report that has fully arrived, at most MAX_REPORTS_PER_CYCLE.
  void readWaitingReports();
  void countModeBit();
  ReturnCode publishGpsData();
  void evaluateValidity(uint8_t fixMode);
  void storeSatellites();
  void storeMotion();
  void storeTime();
  void printGpsData();

  GpsHyperion::GpsPrimaryDataset gpsSet;
  PoolEntry<double> latitudeEntry{{0.0}};
  PoolEntry<double> longitudeEntry{{0.0}};
  PoolEntry<double> altitudeEntry{{0.0}};
  PoolEntry<double> speedEntry{{0.0}};
  PoolEntry<uint8_t> fixModeEntry{{0}};
  PoolEntry<uint8_t> satInUseEntry{{0}};
  PoolEntry<uint8_t> satInViewEntry{{0}};
  PoolEntry<uint32_t> unixSecondsEntry{{0}};
  PoolEntry<uint16_t> yearEntry{{0}};
  PoolEntry<uint8_t> monthEntry{{0}};
  PoolEntry<uint8_t> dayEntry{{0}};
  PoolEntry<uint8_t> hoursEntry{{0}};
  PoolEntry<uint8_t> minutesEntry{{0}};
  PoolEntry<uint8_t> secondsEntry{{0}};

  gps_data_t gps{};
  bool connected = false;
  UptimeCountdown reconnectCountdown{RECONNECT_INTERVAL_MS};
  uint32_t connections = 0;
  uint32_t reports = 0;

  ResetCallback resetCallback = nullptr;
  void* resetCallbackArgs = nullptr;

  UptimeCountdown noFixCountdown{NO_FIX_TIMEOUT_MS, true};
  bool noFixTimeoutArmed = true;
  bool clockCheckPending = true;
  bool printOpenFailure = true;
  bool printReadFailure = true;
  uint32_t reportsWithoutMode = 0;
  bool debugHyperionGps;
};
