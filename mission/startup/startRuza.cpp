#include "mission/startup/startRuza.h"

#include <sys/stat.h>

#include <cerrno>
#include <iostream>

#include "framework/core/globalfunctions/VersionRecord.h"
#include "framework/core/ipc/Mutex.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/tasks/TaskFactory.h"
#include "hal/linux/FixedPaths.h"
#include "mission/acs/GPSHyperionLinuxController.h"
#include "mission/startup/InitMission.h"
#include "mission/startup/objectIds.h"
#ifdef RUZA_PROFILE_HOST
// The host's stand-ins and device simulators; the board binary holds none of them.
#include "platform/BoardTools.h"
#include "platform/RunRoot.h"
#include "platform/Seams.h"
#include "platform/SimCanBus.h"
#include "platform/SimulatedBoardLines.h"
#include "platform/SimulatedXadc.h"
#include "sim/acs/ImtqModel.h"
#include "sim/acs/RwHostRun.h"
#include "sim/acs/SusHostRun.h"
#include "sim/board/AcsBoardHostRun.h"
#include "sim/boardtools/BoardTools.h"
#include "sim/comms/SyrlinksHostRun.h"
#include "sim/gnss/GnssHostRun.h"
#include "sim/gomspace/GomspaceHostRun.h"
#include "sim/payload/RadSensorHostRun.h"
#include "sim/payload/PayloadHostRun.h"
#include "sim/plpcdu/PlPcduHostRun.h"
#include "sim/power/BpxBatterySimulator.h"
#include "sim/spacelink/SpaceLinkHostRun.h"
#include "sim/startracker/StarTrackerHostRun.h"
#include "sim/tcs/RtdHostRun.h"
#include "sim/tcs/TmpHostRun.h"
#endif

const char* const RUZA_RUNNING_MARKER = "/tmp/ruza-running";

void printBanner() {
  std::cout << "-- KELU RUZA --" << std::endl;
  std::cout << "-- Compiled for Linux ("
            << "Xiphos Q7S FM"
            << ") --" << std::endl;
  std::cout << "-- RUZA v" << version::RUZA << " | VOLN v" << version::VOLN << " --" << std::endl;
  std::cout << "-- " << __DATE__ << " " << __TIME__ << " --" << std::endl;
}

bool markerFileExists() {
  std::string path = FixedPaths::resolve(RUZA_RUNNING_MARKER);
  struct stat info {};
  // lstat: a dangling link still marks a running instance.
  if (lstat(path.c_str(), &info) == 0) {
    return true;
  }
  if (errno != ENOENT && errno != ENOTDIR) {
    // Cannot tell: the flight software must still come up, so say so and go on.
    printOsError("startRuza", "markerFileExists", "lstat", 1);
  }
  return false;
}

#ifdef RUZA_PROFILE_HOST
namespace hostrun {

void prepareHost() {
  platform::installSeams();
  // On the host the CAN seam opens the simulated bus; its devices join when it is first opened.
  platform::SimCanBus::setFirstOpenHook(&sim::gomspace::attachOnFirstOpen);
  // The board is prepared in this process: one program start less before the tasks start.
  platform::setBoardPreparation(&boardtools::prepareBoard);
}

}  // namespace hostrun

namespace {

// The run directory every board path lives in; false (with its line) when it is not usable.
bool prepareRunDirectory() {
  std::string rootError;
  if (platform::prepareRunRoot(&rootError)) {
    return true;
  }
  // Without it every board path would be the machine's own (its /dev, /tmp and disks).
  errorStream << "startRuza: Run directory not usable (" << rootError << "), not starting"
              << std::endl;
  return false;
}

}  // namespace

namespace hostrun {

// After the marker check: a second instance leaves the running one's board alone.
void startSimulatedBoard() {
  std::string boardError;
  if (!platform::installSimulatedBoard(boardError)) {
    warningStream << "startRuza: Simulated board tools not installed (" << boardError
                  << "); board commands are refused" << std::endl;
  }
  if (!platform::installSimulatedHardware()) {
    warningStream << "startRuza: Simulated board hardware not installed" << std::endl;
  }
  // The GNSS receivers behind their reset and select lines and gpsd reading them, a child of
  // this (main) thread; the GPS controller reads gpsd at the host's port. gpsd starts first and
  // comes up while the other stand-ins are set up.
  static std::string gpsdPort;
  std::string gnssError;
  const bool gnssStarted = sim::gnss::startHostGnss(gpsdPort, gnssError);
  if (!gnssStarted) {
    warningStream << "startRuza: GNSS receivers or gpsd not started (" << gnssError << ")"
                  << std::endl;
  }
  GPSHyperionLinuxController::setGpsdPort(gpsdPort.c_str());
  if (!sim::plpcdu::attachToBoard()) {
    warningStream << "startRuza: Simulated payload PCDU converter not attached" << std::endl;
  }
  if (!platform::prepareSimulatedXadc()) {
    warningStream << "startRuza: Simulated on-chip monitor files not prepared" << std::endl;
  }
  // The radio's encoder and decoder live on the UIO files and lines installed above.
  std::string spaceLinkError;
  if (!sim::spacelink::startSimulators(spaceLinkError)) {
    warningStream << "startRuza: Space link simulators not started (" << spaceLinkError << ")"
                  << std::endl;
  }
  // The radio's line must exist before the UART interface opens it.
  std::string radioError;
  if (!sim::comms::startSyrlinksSimulator(objects::PCDU_HANDLER, radioError)) {
    warningStream << "startRuza: Syrlinks simulator not started (" << radioError << ")"
                  << std::endl;
  }
  // The payload computer's supervisor on its line, powered by PDU1 channel 6.
  std::string supervisorError;
  if (!sim::payload::startSupervisorModel(objects::PCDU_HANDLER, supervisorError)) {
    warningStream << "startRuza: Payload computer supervisor model not started ("
                  << supervisorError << ")" << std::endl;
  }
  // The star tracker's line, on PDU1 channel 2, before the UART interface opens it.
  std::string starTrackerError;
  if (!sim::startracker::startStarTrackerModel(objects::PCDU_HANDLER, starTrackerError)) {
    warningStream << "startRuza: Star tracker model not started (" << starTrackerError << ")"
                  << std::endl;
  }
  if (!sim::attachBoardBattery()) {
    warningStream << "startRuza: Battery pack simulator not attached" << std::endl;
  }
  // The two temperature sensors beside the pack.
  std::string tmpError;
  if (!sim::tcs::attachTmpSensors(tmpError)) {
    warningStream << "startRuza: TMP1075 sensor models not attached (" << tmpError << ")"
                  << std::endl;
  }
  // The magnetorquer on the I2C bus, powered by the PCDU handler's switch 3.
  std::string imtqError;
  if (!sim::acs::attachImtq(objects::PCDU_HANDLER, imtqError)) {
    warningStream << "startRuza: Magnetorquer model not attached (" << imtqError << ")"
                  << std::endl;
  }
  // The sensors on the main SPI bus, behind the lines installed above, powered by the PCDU
  // handler's switches 7 and 16.
  std::string sensorError;
  if (!sim::board::attachAcsBoardSensors(objects::PCDU_HANDLER, sensorError)) {
    warningStream << "startRuza: ACS board sensor models not attached (" << sensorError << ")"
                  << std::endl;
  }
  // The ADIS gyroscopes on the main SPI bus, powered by the ACS board's sides (switches 7, 16).
  std::string adisError;
  if (!sim::board::attachAdisGyroscopes(objects::PCDU_HANDLER, adisError)) {
    warningStream << "startRuza: ADIS gyroscope models not attached (" << adisError << ")"
                  << std::endl;
  }
  // The RTD converters behind the main bus's chip-select decoders, on the TCS board's switch.
  std::string rtdError;
  if (!sim::tcs::attachRtds(objects::PCDU_HANDLER, rtdError)) {
    warningStream << "startRuza: RTD converter models not attached (" << rtdError << ")"
                  << std::endl;
  }
  // The sun sensor converters behind the main bus's decoders, on their sides' switches 4 and 13,
  // and the radiation sensor's converter with its RADFET line.
  std::string susError;
  if (!sim::acs::attachSunSensors(objects::PCDU_HANDLER, susError)) {
    warningStream << "startRuza: Sun sensor models not attached (" << susError << ")"
                  << std::endl;
  }
  std::string radError;
  if (!sim::payload::attachRadSensor(radError)) {
    warningStream << "startRuza: Radiation sensor model not attached (" << radError << ")"
                  << std::endl;
  }
  // The wheels on their own bus, powered by the PCDU handler's switch 11.
  std::string wheelError;
  if (!sim::acs::attachReactionWheels(objects::PCDU_HANDLER, wheelError)) {
    warningStream << "startRuza: Reaction wheel models not attached (" << wheelError << ")"
                  << std::endl;
  }
  if (gnssStarted && !sim::gnss::awaitHostGpsd(gnssError)) {
    warningStream << "startRuza: GNSS receivers or gpsd not started (" << gnssError << ")"
                  << std::endl;
  }
}

}  // namespace hostrun
#endif

int startRuza() {
#ifdef RUZA_PROFILE_HOST
  hostrun::prepareHost();
#endif
  printBanner();
  Mutex::checkTimedLockClock();
#ifdef RUZA_PROFILE_HOST
  if (!prepareRunDirectory()) {
    return initmission::START_FAILED_STATUS;
  }
#endif
  if (markerFileExists()) {
    warningStream << "File " << RUZA_RUNNING_MARKER
                  << " exists so the software might already be running. Check if obsw systemd "
                     "service has been stopped."
                  << std::endl;
    return -2;
  }
#ifdef RUZA_PROFILE_HOST
  hostrun::startSimulatedBoard();
#endif
  initmission::initMission();
#ifdef RUZA_PROFILE_HOST
  // The decoder times what it shows by the PDEC handler's cycles, which begin with its task.
  sim::spacelink::tasksStarted();
#endif
  for (;;) {
    TaskFactory::delayMs(5000);
  }
}
