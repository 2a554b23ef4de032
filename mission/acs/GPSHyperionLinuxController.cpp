/*
 * Publishes the reports of a gpsd server in the controller's pool set. Each control cycle either
 * tries to connect, when the retry countdown allows it, or reads the reports that have arrived on
 * a non-blocking socket. libgps decodes every report into the shared gps structure, and
 * publishGpsData copies it from there into the set, with validity settled before the single
 * values. The first report with both a time and a fix may also set the system clock. Mode commands
 * arm a no-fix time-out that the report path evaluates, so it expires only when a report arrives.
 */
#include "mission/acs/GPSHyperionLinuxController.h"

#include <fcntl.h>

#include <cmath>
#include <ctime>
#include <iostream>

#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/datapool/PoolReadHelper.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "mission/startup/utility.h"

using namespace GpsHyperion;

namespace {

// One port for the whole process, read again at each connection attempt: a change affects the next
// connection, not an open one.
const char* configuredPort = GPSHyperionLinuxController::BOARD_GPSD_PORT;

// "%c %Z" of a UTC time, as the log lines show it.
std::string utcText(time_t seconds, const char* format) {
  tm broken{};
  gmtime_r(&seconds, &broken);
  char text[96] = {};
  strftime(text, sizeof(text), format, &broken);
  return text;
}

}  // namespace

void GPSHyperionLinuxController::setGpsdPort(const char* port) {
  // Only the pointer is kept, so the string must outlive its use here; null restores the default
  // port.
  configuredPort = port != nullptr ? port : BOARD_GPSD_PORT;
}

const char* GPSHyperionLinuxController::gpsdPort() { return configuredPort; }

GPSHyperionLinuxController::GPSHyperionLinuxController(ObjectId objectId, ObjectId parentId,
                                                       bool debugHyperionGps)
    : ExtendedControllerBase(objectId, NO_OBJECT, 3),
      gpsSet(this),
      debugHyperionGps(debugHyperionGps) {
  (void)parentId;
}

// Ends the watch and closes the socket; without a connection it does nothing.
GPSHyperionLinuxController::~GPSHyperionLinuxController() { disconnect(); }

// The args pointer is handed back unchanged with each reset command, so it must stay valid as long
// as the callback is set.
void GPSHyperionLinuxController::setResetCallback(ResetCallback callback, void* args) {
  resetCallback = callback;
  resetCallbackArgs = args;
}

ReturnCode GPSHyperionLinuxController::initialize() {
  ReturnCode result = ExtendedControllerBase::initialize();
  if (result != RESULT_OK) {
    return result;
  }
  // Without gpsd the controller runs on and tries again every RECONNECT_INTERVAL_MS.
  connect();
  return RESULT_OK;
}

bool GPSHyperionLinuxController::connect() {
  // Restarted before the attempt, so a failed one is also followed by a full interval.
  reconnectCountdown.restart();
  int result = gps_open(GPSD_HOST, gpsdPort(), &gps);
  if (result != 0) {
    if (printOpenFailure) {
      warningStream << "GPSHyperionHandler::readGpsDataFromGpsd: Opening GPSMM "
                    << "Socket"
                    << " failed | Error " << result << " | " << gps_errstr(result) << std::endl;
      // Clearing the flag after one warning keeps the periodic retries from flooding the log.
      printOpenFailure = false;
    }
    return false;
  }
  // Reads take only what has arrived: half a report must never hold the task.
  int flags = fcntl(gps.gps_fd, F_GETFL);
  if (flags < 0 || fcntl(gps.gps_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    printOsError("GPSHyperionLinuxController", "connect", "fcntl", 1);
    // Closed directly, because disconnect does nothing while connected is still false.
    gps_close(&gps);
    return false;
  }
  // Set before the watch request, so that disconnect really closes the socket if the request
  // fails.
  connected = true;
  connections++;
  // One watch per connection: each request makes gpsd answer with DEVICES and WATCH again.
  if (gps_stream(&gps, WATCH_ENABLE | WATCH_JSON, nullptr) != 0) {
    disconnect();
    return false;
  }
  return true;
}

void GPSHyperionLinuxController::disconnect() {
  if (!connected) {
    return;
  }
  // The watch request needs the open socket, so it goes before the close. The connected flag keeps
  // the structure from being closed twice.
  gps_stream(&gps, WATCH_DISABLE, nullptr);
  gps_close(&gps);
  connected = false;
}

void GPSHyperionLinuxController::runControlCycle() {
  if (!connected) {
    // A connection is tried only once the countdown has expired; if it succeeds, reading starts in
    // the same cycle.
    if (!reconnectCountdown.isExpired() || !connect()) {
      return;
    }
  }
  readWaitingReports();
}

void GPSHyperionLinuxController::readWaitingReports() {
  // The socket does not block: gps_read itself says when nothing (more) has arrived, so no
  // gps_waiting (a select each time) goes before it.
  for (unsigned read = 0; read < MAX_REPORTS_PER_CYCLE; read++) {
    // libgps adds each report's field bits to the last ones: the mask must be this report's.
    gps.set = 0;
    int result = gps_read(&gps, nullptr, 0);
    if (result == -1) {
      if (printReadFailure) {
        warningStream << "GPSHyperionHandler::readGpsDataFromGpsd: Reading GPS data failed | "
                         "Error "
                      << -1 << " | " << gps_errstr(-1) << std::endl;
        printReadFailure = false;
      }
      // The connection is gone (gpsd ended or the stream broke): a new one next cycle.
      disconnect();
      // Skips the wait once. If the next attempt fails, connect has already restarted the
      // countdown and the normal interval applies again.
      reconnectCountdown.forceExpiry();
      return;
    }
    if (result == 0) {
      // Nothing or only part of a report has arrived; the rest comes with a later cycle.
      return;
    }
    reports++;
    // A report without a mode bit is counted but still published.
    countModeBit();
    publishGpsData();
  }
}

void GPSHyperionLinuxController::countModeBit() {
  if ((gps.set & MODE_SET) != 0) {
    reportsWithoutMode = 0;
    return;
  }
  reportsWithoutMode++;
  // Compared for equality, so a long run of such reports warns once; a report with a mode starts
  // the count anew.
  if (reportsWithoutMode == NO_MODE_WARNING_COUNT) {
    warningStream << "GPSHyperionHandler::readGpsDataFromGpsd: No mode could be read for 10 "
                     "consecutive reads"
                  << std::endl;
  }
}

ReturnCode GPSHyperionLinuxController::publishGpsData() {
  // The helper reads the set now and commits it when it leaves scope, so everything stored below
  // is published together and values not touched keep what was read.
  PoolReadHelper readHelper(&gpsSet, LockWaitMode::WAIT_TIMEOUT, 20);
  if (readHelper.getReadResult() != RESULT_OK) {
    warningStream << "GPSHyperionHandler::readGpsDataFromGpsd: Reading dataset failed"
                  << std::endl;
    return RESULT_FAILED;
  }
  const auto newMode = static_cast<uint8_t>(gps.fix.mode);
  // Compared before the new mode is stored, since the event carries the old one as its first
  // parameter. Example: going from 1 to 3 raises the event with 1 and 3; the next report with 3
  // raises none.
  if (gpsSet.fixMode.value != newMode) {
    raiseEvent(GPS_FIX_CHANGE, gpsSet.fixMode.value, newMode);
  }
  gpsSet.fixMode.value = newMode;
  // Must run before storeMotion: it sets the validity of the whole set, and storeMotion then takes
  // it away from single values. In the other order a missing altitude would be marked valid again.
  evaluateValidity(newMode);
  storeSatellites();
  storeMotion();
  storeTime();
  if (debugHyperionGps) {
    printGpsData();
  }
  return RESULT_OK;
}

void GPSHyperionLinuxController::evaluateValidity(uint8_t fixMode) {
  if (fixMode <= FIX_NONE) {
    // Armed by validateModeCommand. Expiry counts only while there is no fix, and disarming makes
    // it act once per arming.
    if (noFixTimeoutArmed && noFixCountdown.isExpired()) {
      // Written directly: no mode event, no reply, no announcement.
      if (mode == MODE_ON || mode == MODE_NORMAL) {
        mode = MODE_OFF;
      }
      noFixTimeoutArmed = false;
    }
    gpsSet.setDataValid(false, true);
  } else if (gps.satellites_used > 0) {
    // A fix with no satellites in use reaches neither branch: mode 3 with 0 satellites keeps the
    // validity of the previous report.
    gpsSet.setDataValid(true, true);
  }
}

void GPSHyperionLinuxController::storeSatellites() {
  gpsSet.satInUse.value = static_cast<uint8_t>(gps.satellites_used);
  gpsSet.satInView.value = static_cast<uint8_t>(gps.satellites_visible);
}

void GPSHyperionLinuxController::storeMotion() {
  // The rows hold references, so the loop writes to the set's own variables.
  struct Row {
    LocalPoolVariable<double>& variable;
    double reported;
  };
  Row rows[] = {{gpsSet.latitude, gps.fix.latitude},
                {gpsSet.longitude, gps.fix.longitude},
                {gpsSet.altitude, gps.fix.altMSL},
                {gpsSet.speed, gps.fix.speed}};
  for (Row& row : rows) {
    // libgps marks a number it does not have as NaN. The last good value then stays in place and
    // only its validity goes: a 2D fix without altitude keeps the old altitude, marked invalid,
    // beside a valid latitude.
    if (std::isfinite(row.reported)) {
      row.variable.value = row.reported;
    } else {
      row.variable.setDataValid(false);
    }
  }
}

void GPSHyperionLinuxController::storeTime() {
  // A report without a time (a SKY, or a fix gpsd reports before the cycle's time) keeps the
  // published time instead of showing 1970.
  if ((gps.set & TIME_SET) == 0) {
    return;
  }
  timeval gnssTime{};
  gnssTime.tv_sec = static_cast<uint32_t>(gps.fix.time.tv_sec);
  // Nanoseconds to microseconds: 250000000 / 1000 = 250000.
  gnssTime.tv_usec = static_cast<suseconds_t>(gps.fix.time.tv_nsec / 1000);
  gpsSet.unixSeconds.value = static_cast<uint32_t>(gnssTime.tv_sec);
  // Only from a report with a time: one without would set 1970 and end the check for the run.
  if (gps.fix.mode >= FIX_2D && clockCheckPending) {
    // Cleared before the check, so the clock is judged once, whatever the result; later reports
    // never adjust it.
    clockCheckPending = false;
    if (!checkClockSanity()) {
      infoStream << "Setting invalid system time from GPS data directly: "
                 << utcText(gnssTime.tv_sec, "%c %Z") << std::endl;
      SystemClock::setFromTimeval(gnssTime);
    }
  }
  // Split from the same time as unixSeconds, so the calendar fields and the counter name the same
  // second.
  CalendarTime calendar{};
  SystemClock::timevalToCalendar(gnssTime, calendar);
  gpsSet.year.value = static_cast<uint16_t>(calendar.year);
  gpsSet.month.value = static_cast<uint8_t>(calendar.month);
  gpsSet.day.value = static_cast<uint8_t>(calendar.day);
  gpsSet.hours.value = static_cast<uint8_t>(calendar.hour);
  gpsSet.minutes.value = static_cast<uint8_t>(calendar.minute);
  gpsSet.seconds.value = static_cast<uint8_t>(calendar.second);
}

void GPSHyperionLinuxController::printGpsData() {
  infoStream << "-- Hyperion GPS Data --" << std::endl;
  // Prints from the set rather than from gps, so it shows kept values too, such as the last time
  // when this report had none.
  std::cout << "Time: " << utcText(gpsSet.unixSeconds.value, "%c %Z") << std::endl;
  std::cout << "Visible satellites: " << static_cast<int>(gpsSet.satInView.value) << std::endl;
  std::cout << "Satellites used: " << static_cast<int>(gpsSet.satInUse.value) << std::endl;
  std::cout << "Fix (0:Not Seen|1:No Fix|2:2D|3:3D): " << static_cast<int>(gpsSet.fixMode.value)
            << std::endl;
  std::cout << "Latitude: " << gpsSet.latitude.value << std::endl;
  std::cout << "Longitude: " << gpsSet.longitude.value << std::endl;
  std::cout << "Altitude(MSL): " << gpsSet.altitude.value << std::endl;
  std::cout << "Speed(m/s): " << gpsSet.speed.value << std::endl;
  // The system time goes last, for comparison with the GPS time above.
  timeval now{};
  SystemClock::readRealtime(now);
  std::cout << "C Time: " << utcText(now.tv_sec, "%c") << std::endl;
}

ReturnCode GPSHyperionLinuxController::validateModeCommand(Mode commandedMode, Submode,
                                                           uint32_t* transitionTimeMs) {
  // A command given while the time-out is armed does not restart it, so repeated commands cannot
  // postpone the expiry.
  if (noFixTimeoutArmed) {
    return RESULT_OK;
  }
  if (commandedMode == MODE_OFF || commandedMode == MODE_ON) {
    noFixCountdown.restart();
    noFixTimeoutArmed = true;
    // The caller may pass null when it does not want the transition time.
    if (transitionTimeMs != nullptr) {
      *transitionTimeMs = MODE_REACH_TIME_MS;
    }
    return RESULT_OK;
  }
  if (commandedMode == MODE_NORMAL) {
    return HasModesIF::MODE_INVALID;
  }
  return RESULT_OK;
}

ReturnCode GPSHyperionLinuxController::handleOwnCommand(CommandMessage* message) {
  return handleActionOrHkMessage(message);
}

ReturnCode GPSHyperionLinuxController::executeActionCommand(ActionId actionId, QueueId,
                                                            const uint8_t* data, size_t size) {
  if (actionId != GNSS_RESET_PULSE) {
    return INVALID_ACTION_ID;
  }
  if (resetCallback == nullptr) {
    return DeviceHandlerBase::COMMAND_NOT_HANDLED;
  }
  // A refused command leaves the published data as it was.
  if (data == nullptr || size == 0) {
    return INVALID_PARAMETERS;
  }
  PoolReadHelper readHelper(&gpsSet, LockWaitMode::WAIT_TIMEOUT, 20);
  // The old position is marked invalid before the pulse; the mark is committed when the helper
  // leaves scope, after the callback has returned.
  gpsSet.setDataValid(false, true);
  // The bytes are passed on uninterpreted: only their presence was checked, so judging the
  // receiver number is up to the callback.
  ReturnCode result = resetCallback(data, size, resetCallbackArgs);
  return result == RESULT_OK ? EXECUTION_COMPLETE : result;
}

ReturnCode GPSHyperionLinuxController::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                                  LocalDataPoolManager& manager) {
  // The pool map gets pointers to members, so the entries must live as long as the map is used.
  localDataPoolMap.emplace(LATITUDE, &latitudeEntry);
  localDataPoolMap.emplace(LONGITUDE, &longitudeEntry);
  localDataPoolMap.emplace(ALTITUDE, &altitudeEntry);
  localDataPoolMap.emplace(SPEED, &speedEntry);
  localDataPoolMap.emplace(FIX_MODE, &fixModeEntry);
  localDataPoolMap.emplace(SATS_IN_USE, &satInUseEntry);
  localDataPoolMap.emplace(SATS_IN_VIEW, &satInViewEntry);
  localDataPoolMap.emplace(UNIX_SECONDS, &unixSecondsEntry);
  localDataPoolMap.emplace(YEAR, &yearEntry);
  localDataPoolMap.emplace(MONTH, &monthEntry);
  localDataPoolMap.emplace(DAY, &dayEntry);
  localDataPoolMap.emplace(HOURS, &hoursEntry);
  localDataPoolMap.emplace(MINUTES, &minutesEntry);
  localDataPoolMap.emplace(SECONDS, &secondsEntry);
  HkSubscriptionParams params;
  params.sid = gpsSet.getSetSid();
  // The report is subscribed but switched off; once enabled, it comes every 30 seconds.
  params.enableReporting = false;
  params.collectionIntervalSeconds = 30.0f;
  params.isDiagnostics = false;
  manager.subscribePeriodicReport(params);
  return RESULT_OK;
}

LocalPoolDataSetBase* GPSHyperionLinuxController::getDataSetHandle(Sid sid) {
  (void)sid;
  // There is a single set, so it is returned for every sid.
  return &gpsSet;
}
