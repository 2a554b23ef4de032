#include "platform/Seams.h"

#include "framework/core/tasks/PosixThread.h"
#include "framework/core/timemanager/SystemClock.h"
#include "framework/tmtc/tcpip/TcpTmTcServer.h"
#include "hal/csp/CanPortIF.h"
#include "hal/linux/BoardShell.h"
#include "hal/linux/DeviceFileSeam.h"
#include "hal/linux/BootLibrary.h"
#include "hal/linux/FixedPaths.h"
#include "hal/linux/gpio/GpiodSeam.h"
#include "platform/BoardTools.h"
#include "platform/HostClock.h"
#include "platform/HostSettings.h"
#include "platform/SimCanBus.h"
#include "platform/SimulatedBuses.h"
#include "platform/SimulatedBootLibrary.h"
#include "platform/SimulatedGpio.h"

namespace platform {

void installSeams() {
#ifdef RUZA_PROFILE_HOST
  SystemClock::setRealtimeSeam(&hostRealtimeClock());
  // This machine may refuse real-time scheduling.
  PosixThread::allowSchedulingFallback(true);
  // Not through settings(): those are read once, at the first path a test or object resolves.
  TcpTmTcServer::setBindAddress(HOST_BIND_ADDRESS);
  // Board paths live under the run directory; GPIO lines are the simulated chip table; SPI
  // and I2C device files lead to the simulated buses.
  FixedPaths::setResolver(resolvePath);
  gpioseam::setSeam(&SimulatedGpioChips::seam());
  // CAN: the in-process simulated bus in place of SocketCAN.
  csp::setCanPortOpener(hostCanPortOpener());
  // Shell commands of the flight software run only while they reach the simulated board.
  BoardShell::setToolCheck(hostBoardToolsAvailable);
  devicefile::setSeam(&SimulatedBuses::seam());
  // The vendor's boot library: the simulated board keeps the running image.
  BootLibrary::setSeam(&simulatedBootLibrary());
#endif
}

}  // namespace platform
