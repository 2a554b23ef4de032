/*
 * Builds the whole object tree in one pass, from class-wide default ids through stores and
 * services to buses, device handlers and controllers. produceObjects drives the sequence and
 * carries the bus and power switcher pointers from the functions that create them to those that
 * need them. Most other links are object ids, which may name an object built later. A typical
 * device gets its GPIO lines, then a cookie describing its connection, then a handler that takes
 * the cookie. Objects are allocated with new and never deleted here, so they outlive the functions
 * that make them.
 */
#include "mission/startup/ObjectFactory.h"

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/objectmanager/frameworkObjects.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/core/storagemanager/PoolManager.h"
#include "framework/core/timemanager/CdsShortTimeStamper.h"
#include "framework/datapool/LocalDataPoolManager.h"
#include "framework/datapool/internalerror/InternalErrorReporter.h"
#include "framework/fdir/events/EventManager.h"
#include "framework/fdir/health/HealthTable.h"
#include "framework/tmtc/pus/CService200ModeCommanding.h"
#include "framework/tmtc/pus/CService201HealthCommanding.h"
#include "framework/tmtc/pus/CommandingServiceBase.h"
#include "framework/tmtc/pus/PusServiceBase.h"
#include "framework/tmtc/pus/Service11TelecommandScheduling.h"
#include "framework/tmtc/pus/Service17Test.h"
#include "framework/tmtc/pus/Service20ParameterManagement.h"
#include "framework/tmtc/pus/Service2DeviceAccess.h"
#include "framework/tmtc/pus/Service1TelecommandVerification.h"
#include "framework/tmtc/pus/Service3Housekeeping.h"
#include "framework/tmtc/pus/Service5EventReporting.h"
#include "framework/tmtc/pus/Service8FunctionManagement.h"
#include "framework/tmtc/pus/Service9TimeManagement.h"
#include "framework/tmtc/tcdistribution/CCSDSDistributor.h"
#include "framework/tmtc/tcdistribution/PusDistributor.h"
#include "framework/tmtc/tcpip/TcpTmTcServer.h"
#include "framework/tmtc/tmtcservices/TcpTmTcBridge.h"
#include "framework/tmtc/verification/VerificationReporter.h"
#include "framework/fdir/devicehandlers/DeviceHandlerBase.h"
#include "hal/devices/GyroHandlerL3GD20H.h"
#include "hal/devices/MgmLIS3MDLHandler.h"
#include "hal/devices/MgmRM3100Handler.h"
#include "hal/linux/gpio/LinuxLibgpioIF.h"
#include "hal/linux/i2c/I2cComIF.h"
#include "hal/linux/spi/SpiComIF.h"
#include "hal/linux/uart/UartComIF.h"
#include "mission/acs/AcsBoardAssembly.h"
#include "mission/acs/AcsBoardFdir.h"
#include "mission/acs/GPSHyperionLinuxController.h"
#include "mission/comms/AxiPtmeConfig.h"
#include "mission/comms/CCSDSHandler.h"
#include "mission/comms/PapbVcInterface.h"
#include "mission/comms/PdecHandler.h"
#include "mission/comms/Ptme.h"
#include "mission/comms/PtmeConfig.h"
#include "mission/comms/VirtualChannel.h"
#include "mission/comms/commsDefinitions.h"
#include "mission/comms/spaceLinkGpios.h"
#include "mission/obc/CoreController.h"
#include "mission/payload/PlocMemoryDumper.h"
#include "mission/payload/PlocMPSoCHandler.h"
#include "mission/payload/PlocMPSoCHelper.h"
#include "mission/payload/PlocSupervisorHandler.h"
#include "mission/payload/PlocSupvHelper.h"
#include "mission/comms/SyrlinksHkHandler.h"
#include "mission/power/ACUHandler.h"
#include "mission/power/CspComIF.h"
#include "mission/power/P60DockHandler.h"
#include "mission/power/PCDUHandler.h"
#include "mission/power/PduHandler.h"
#include "mission/obc/FileSystemHandler.h"
#include "mission/obc/SdCardManager.h"
#include "mission/power/BpxBatteryHandler.h"
#include "mission/power/PayloadPcduHandler.h"
#include "mission/power/SolarArrayDeploymentHandler.h"
#include "mission/startup/gpioCallbacks.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "mission/tmtc/TmFunnel.h"

namespace {

// This node is opened by the main SPI interface and also handed to the sun sensor and RTD creation
// functions, so all of them must keep using the same constant.
const char* const SPI_MAIN_DEVICE = "/dev/spi-main";
const char* const SPI_RW_DEVICE = "/dev/spi-rw";

// Used as the cookie's address for the payload PCDU, where the ACS board sensors use their
// handler's object id instead. It must differ from the address of every other cookie on the main
// bus.
constexpr uint32_t PL_PCDU_SPI_ADDRESS = 20;
// The GomSpace devices on CSP: reply buffer sizes, node addresses, time-out.
constexpr uint16_t P60_MAX_REPLY = 412;
// Shared by PDU1 and PDU2, whose cookies differ only in the CSP address.
constexpr uint16_t PDU_MAX_REPLY = 318;
constexpr uint16_t ACU_MAX_REPLY = 124;
constexpr uint8_t ACU_CSP_ADDRESS = 2;
constexpr uint8_t PDU1_CSP_ADDRESS = 3;
constexpr uint8_t PDU2_CSP_ADDRESS = 6;
constexpr uint8_t P60_CSP_ADDRESS = 4;
// One time-out for all four CSP cookies, so a change here affects the dock, both PDUs and the ACU
// together.
constexpr uint32_t GOMSPACE_TIMEOUT_MS = 500;
constexpr uint32_t PCDU_QUEUE_DEPTH = 50;
// PDU1 channel 6, the payload computer.
constexpr uint8_t PLOC_SUPV_POWER_SWITCH = 6;
// The payload PCDU's two channels of PDU2.
constexpr uint8_t PDU2_CH1_PL_PCDU_CH1 = 10;
// Switch numbers run on across the two PDUs: a PDU1 channel keeps its own number, a PDU2 channel n
// becomes 9 + n. Channel 1 gives 10, channel 5 gives 14 and channel 6 gives 15.
constexpr uint8_t PDU2_CH6_PL_PCDU_CH6 = 15;

// Sub-pools as number of elements x element size in bytes.
const PoolConfiguration TC_STORE_CONFIG{{300, 16},  {300, 32},   {200, 64},
                                        {200, 128}, {100, 1024}, {10, 2048}};
// Used twice: to build the TM store and to tell the TCP bridge how much room that store has. Both
// must read the same constant, or the bridge would work from sizes the store does not have. The
// elements add up to 156480 bytes, of which the 1024-byte sub-pool takes 102400.
const PoolConfiguration TM_STORE_CONFIG{{300, 16},  {300, 32},   {100, 64},
                                        {100, 128}, {100, 1024}, {10, 2048}};
// Has 256 and 512 byte steps that the TC and TM stores lack. A 200-byte entry fits a 256-byte
// element here, while the smallest element that holds it in the other two stores has 1024 bytes.
const PoolConfiguration IPC_STORE_CONFIG{{300, 16},  {200, 32}, {150, 64},  {150, 128},
                                         {100, 256}, {50, 512}, {50, 1024}, {10, 2048}};

// The APID is also the low 11 bits of GROUND_TC_PACKET_ID: 0x1000 for the telecommand type, 0x0800
// for the secondary header and 0x065 for 101 add up to 0x1865. Change both together, or the TCP
// server will look for packets of the old APID.
constexpr uint16_t GROUND_APID = 101;
// PDU1 channel 1.
constexpr uint8_t SYRLINKS_POWER_SWITCH = 1;
// The ground link's port, a text as the server takes it.
const char* const TCP_SERVER_PORT = "7301";
// The one packet id the server cuts from the stream: TC with secondary header, APID 101.
constexpr uint16_t GROUND_TC_PACKET_ID = 0x1865;

}  // namespace

// Stores ids only, so none of the objects named here has to exist yet. Objects built without an
// explicit destination, source or power switcher depend on these values.
void ObjectFactory::setStatics() {
  PusServiceBase::defaultPacketSource = objects::PUS_PACKET_DISTRIBUTOR;
  CommandingServiceBase::defaultPacketSource = objects::PUS_PACKET_DISTRIBUTOR;
  CommandingServiceBase::defaultPacketDestination = objects::TM_FUNNEL;
  PusServiceBase::defaultPacketDestination = objects::TM_FUNNEL;
  DeviceHandlerBase::defaultPowerSwitcherId = objects::PCDU_HANDLER;
  TmFunnel::downlinkDestination = objects::TMTC_BRIDGE;
  // The funnel gets no storage target in this configuration; its telemetry has the TCP bridge as
  // its one named destination.
  TmFunnel::storageDestination = objects::NO_OBJECT;
  LocalDataPoolManager::defaultHkDestination = objects::PUS_SERVICE_3_HOUSEKEEPING;
  VerificationReporter::DEFAULT_RECEIVER = objects::PUS_SERVICE_1_VERIFICATION;
}

// Most results of new are dropped, because later code reaches these objects by id. Only the
// pointers that another constructor or a setter in this function needs are kept: the time stamper,
// the CCSDS distributor, the bridge and the server.
void ObjectFactory::produceGenericObjects() {
  new EventManager(objects::EVENT_MANAGER);
  new HealthTable(objects::HEALTH_TABLE);
  new InternalErrorReporter(objects::INTERNAL_ERROR_REPORTER, 5);
  new VerificationReporter(objects::VERIFICATION_REPORTER);
  // Kept because the funnel takes the stamper by reference, so it has to be built before the
  // funnel and must live as long as it.
  auto* timeStamper = new CdsShortTimeStamper(objects::TIME_STAMPER);
  // The TC store spills: what the schedule holds must never take the last small elements the
  // ground's telecommands need.
  new PoolManager(objects::TC_STORE, TC_STORE_CONFIG, true);
  new PoolManager(objects::TM_STORE, TM_STORE_CONFIG);
  new PoolManager(objects::IPC_STORE, IPC_STORE_CONFIG);
  // Has to come before the PUS distributor and the scheduling service, which both receive this
  // pointer rather than the id.
  auto* ccsdsDistributor = new CCSDSDistributor(GROUND_APID, objects::CCSDS_PACKET_DISTRIBUTOR);
  new PusDistributor(GROUND_APID, objects::PUS_PACKET_DISTRIBUTOR, ccsdsDistributor);
  new TmFunnel(objects::TM_FUNNEL, *timeStamper, 50, 0);

  // In each of the service constructors below, the number after the APID is the PUS service number
  // and has to agree with the object id beside it, as 17 does with PUS_SERVICE_17_TEST.
  new Service1TelecommandVerification(objects::PUS_SERVICE_1_VERIFICATION, GROUND_APID, 1,
                                      objects::TM_FUNNEL, 20);
  new Service2DeviceAccess(objects::PUS_SERVICE_2_DEVICE_ACCESS, GROUND_APID, 2, 3, 10);
  new Service3Housekeeping(objects::PUS_SERVICE_3_HOUSEKEEPING, GROUND_APID, 3);
  new Service5EventReporting(
      PusServiceParams(objects::PUS_SERVICE_5_EVENT_REPORTING, GROUND_APID, 5), 15, 45);
  new Service8FunctionManagement(objects::PUS_SERVICE_8_FUNCTION_MGMT, GROUND_APID, 8, 16, 60);
  new Service9TimeManagement(PusServiceParams(objects::PUS_SERVICE_9_TIME_MGMT, GROUND_APID, 9));
  // Receives the CCSDS distributor itself, the same one that the PUS distributor is built on, and
  // not the default packet source set in setStatics.
  new Service11TelecommandScheduling<500>(
      PusServiceParams(objects::PUS_SERVICE_11_TC_SCHEDULER, GROUND_APID, 11), ccsdsDistributor, 5,
      false);
  new Service17Test(PusServiceParams(objects::PUS_SERVICE_17_TEST, GROUND_APID, 17));
  new Service20ParameterManagement(objects::PUS_SERVICE_20_PARAMETERS, GROUND_APID, 20, 4, 60);
  new CService200ModeCommanding(objects::PUS_SERVICE_200_MODE_MGMT, GROUND_APID, 200, 8, 60);
  new CService201HealthCommanding(objects::PUS_SERVICE_201_HEALTH, GROUND_APID, 201, 4, 60);

  // Joins the two directions of the ground link: the CCSDS distributor is where telecommands go,
  // and the two stores are named telemetry first, telecommands second. Both are ids of the same
  // type, so the compiler would not notice if they were swapped.
  auto* tcpBridge = new TcpTmTcBridge(objects::TMTC_BRIDGE, objects::CCSDS_PACKET_DISTRIBUTOR,
                                      objects::TM_STORE, objects::TC_STORE);
  auto* tcpServer = new TcpTmTcServer(objects::TMTC_POLLING_TASK, objects::TMTC_BRIDGE, 4500, 4500,
                                      std::string(TCP_SERVER_PORT));
  // The list holds a single id, so a telecommand for APID 102, whose id would be 0x1866, does not
  // match. Another APID on this link needs its own entry here.
  tcpServer->setValidPacketIds({GROUND_TC_PACKET_ID});
  infoStream << "Created TCP server for TMTC commanding with listener port "
             << tcpServer->getTcpPort() << std::endl;
  // 300 packets is more than several sub-pools of the TM store can hold: there are 100 elements
  // each of 64, 128 and 1024 bytes and 10 of 2048. The bridge is therefore also given the store's
  // layout.
  tcpBridge->setMaxNumberOfPacketsStored(300);
  // Telemetry kept for an absent ground must leave the services room for the newest.
  tcpBridge->fitToStore(TM_STORE_CONFIG);
}

// The GPIO interface is created first because both SPI interfaces take its pointer. The caller
// gets the interfaces as base or concrete pointers, while handlers mostly name their bus by object
// id.
void ObjectFactory::createCommunicationInterfaces(GpioIF** gpioComIF, UartComIF** uartComIF,
                                                  SpiComIF** spiMainComIF, I2cComIF** i2cComIF,
                                                  SpiComIF** spiRwComIF) {
  // Every place is written: a missing one would be written through.
  if (gpioComIF == nullptr || uartComIF == nullptr || spiMainComIF == nullptr ||
      i2cComIF == nullptr || spiRwComIF == nullptr) {
    errorStream << "ObjectFactory::createCommunicationInterfaces: Invalid passed ComIF pointer"
                << std::endl;
    // Leaves before anything is built or written, so one missing place means no interface at all,
    // and the caller's pointers keep their old values.
    return;
  }
  *gpioComIF = new LinuxLibgpioIF(objects::GPIO_IF);
  // Not handed back, since the power handlers refer to it by CSP_COM_IF alone.
  new CspComIF(objects::CSP_COM_IF);
  *i2cComIF = new I2cComIF(objects::I2C_COM_IF);
  *uartComIF = new UartComIF(objects::UART_COM_IF);
  *spiMainComIF = new SpiComIF(objects::SPI_MAIN_COM_IF, SPI_MAIN_DEVICE, *gpioComIF);
  *spiRwComIF = new SpiComIF(objects::SPI_RW_COM_IF, SPI_RW_DEVICE, *gpioComIF);
  // Needs the finished GPIO interface, and must run before disableAllCsDecoders, which
  // produceObjects calls later on the same interface.
  initSpiCsDecoder(*gpioComIF);
}

// Builds the four CSP units in the same pattern: a cookie with reply size, address and time-out, a
// failure isolation object with the handler's own id, then the handler that takes both. The PCDU
// handler comes last and is what the other device functions use as power switcher.
void ObjectFactory::createPcduComponents(GpioIF* /*gpioComIF*/, PowerSwitchIF** pwrSwitcher) {
  auto* p60Cookie = new CspCookie(P60_MAX_REPLY, P60_CSP_ADDRESS, GOMSPACE_TIMEOUT_MS);
  auto* pdu1Cookie = new CspCookie(PDU_MAX_REPLY, PDU1_CSP_ADDRESS, GOMSPACE_TIMEOUT_MS);
  auto* pdu2Cookie = new CspCookie(PDU_MAX_REPLY, PDU2_CSP_ADDRESS, GOMSPACE_TIMEOUT_MS);
  auto* acuCookie = new CspCookie(ACU_MAX_REPLY, ACU_CSP_ADDRESS, GOMSPACE_TIMEOUT_MS);
  auto* p60Fdir = new GomspacePowerFdir(objects::P60DOCK_HANDLER);
  auto* p60 = new P60DockHandler(objects::P60DOCK_HANDLER, objects::CSP_COM_IF, p60Cookie, p60Fdir);
  auto* pdu1Fdir = new GomspacePowerFdir(objects::PDU1_HANDLER);
  auto* pdu1 = new PDU1Handler(objects::PDU1_HANDLER, objects::CSP_COM_IF, pdu1Cookie, pdu1Fdir);
  auto* pdu2Fdir = new GomspacePowerFdir(objects::PDU2_HANDLER);
  auto* pdu2 = new PDU2Handler(objects::PDU2_HANDLER, objects::CSP_COM_IF, pdu2Cookie, pdu2Fdir);
  auto* acuFdir = new GomspacePowerFdir(objects::ACU_HANDLER);
  auto* acu = new ACUHandler(objects::ACU_HANDLER, objects::CSP_COM_IF, acuCookie, acuFdir);
  // Held as the interface type because the caller's place is a pointer to PowerSwitchIF*.
  PowerSwitchIF* pcdu = new PCDUHandler(objects::PCDU_HANDLER, PCDU_QUEUE_DEPTH);
  p60->setInitialModeNormal();
  pdu1->setInitialModeNormal();
  pdu2->setInitialModeNormal();
  acu->setInitialModeNormal();
  // A caller that does not need the switcher may pass null; the handlers are built all the same.
  if (pwrSwitcher != nullptr) {
    *pwrSwitcher = pcdu;
  }
}

// Only reports. It returns nothing, so the calling function carries on building its handlers after
// a refused group, and the label is what tells the groups apart in the log.
void ObjectFactory::gpioChecker(ReturnCode result, const char* label) {
  if (result != RESULT_OK) {
    errorStream << "ObjectFactory: Adding GPIOs failed for " << label << std::endl;
  }
}

// The sensors of the ACS board, each with its cookie first, the GPS controller, then their
// failure isolation, parent and the assembly that powers the board. The UART interface is not
// used: the GPS controller reads the receiver through gpsd.
void ObjectFactory::createAcsBoardComponents(GpioIF* gpioComIF, UartComIF* /*uartComIF*/,
                                             PowerSwitchIF* pwrSwitcher) {
  // The board's lines, chip selects included, are declared before any cookie refers to them.
  gpioGroups::declare(gpioComIF, gpioGroups::ACS_BOARD);
  // Selects the handler class for a table row. A new kind also needs a case in the switch below,
  // which has no default: without one, the loop would make a cookie and no handler.
  enum class Kind { LIS3MDL, RM3100, L3GD20H };
  // One SPI sensor per row. The handler id serves twice, as the object's id and as the cookie's
  // address, so unique ids also give unique addresses on the bus.
  struct SensorRow {
    ObjectId handler;
    GpioId chipSelect;
    uint32_t maxTransfer;
    Kind kind;
  };
  // Cookie: the handler's id as SPI address, its chip select, the largest transfer, mode 3.
  constexpr SensorRow SENSORS[] = {
      {objects::MGM_0_LIS3_HANDLER, gpioIds::MGM_0_LIS3_CS, 16, Kind::LIS3MDL},
      {objects::MGM_1_RM3100_HANDLER, gpioIds::MGM_1_RM3100_CS, 12, Kind::RM3100},
      {objects::MGM_2_LIS3_HANDLER, gpioIds::MGM_2_LIS3_CS, 16, Kind::LIS3MDL},
      {objects::MGM_3_RM3100_HANDLER, gpioIds::MGM_3_RM3100_CS, 12, Kind::RM3100},
      {objects::GYRO_1_L3G_HANDLER, gpioIds::GYRO_1_L3G_CS, 16, Kind::L3GD20H},
      {objects::GYRO_3_L3G_HANDLER, gpioIds::GYRO_3_L3G_CS, 16, Kind::L3GD20H},
  };
  // Passed alike to all three handler classes, so the six sensors share one transition time of 5
  // seconds.
  constexpr uint32_t TRANSITION_MS = 5000;
  constexpr uint32_t SPEED_HZ = 976000;
  // For the first row this gives a cookie with address MGM_0_LIS3_HANDLER, chip select
  // MGM_0_LIS3_CS and transfers of up to 16 bytes in mode 3 at 976 kHz, and then an
  // MgmLIS3MDLHandler that uses it.
  for (const SensorRow& row : SENSORS) {
    auto* cookie = new SpiCookie(row.handler, row.chipSelect, row.maxTransfer, spi::MODE_3,
                                 SPEED_HZ);
    switch (row.kind) {
      case Kind::LIS3MDL:
        new MgmLIS3MDLHandler(row.handler, objects::SPI_MAIN_COM_IF, cookie, TRANSITION_MS);
        break;
      case Kind::RM3100:
        new MgmRM3100Handler(row.handler, objects::SPI_MAIN_COM_IF, cookie, TRANSITION_MS);
        break;
      case Kind::L3GD20H:
        new GyroHandlerL3GD20H(row.handler, objects::SPI_MAIN_COM_IF, cookie, TRANSITION_MS);
        break;
    }
  }
  // Has to precede createAcsBoardAssembly, which gives a parent and failure isolation only to
  // handlers that exist by then.
  ObjectFactory::createAdisGyroComponents();
  // The GPS controller and the reset of its receivers; the record lives for the run.
  static GnssResetArgs gnssResetArgs;
  // The callback is registered with the address of this record, so it must not be a local on the
  // stack: the function has long returned when a reset is commanded.
  gnssResetArgs.gpioComIF = gpioComIF;
  gnssResetArgs.waitPeriodMs = 100;
  auto* gpsController = new GPSHyperionLinuxController(objects::GPS_CONTROLLER, NO_OBJECT, false);
  gpsController->setResetCallback(&resetGnssCallback, &gnssResetArgs);
  // Last step, because it looks up the sensor handlers created above by their ids.
  createAcsBoardAssembly(gpioComIF, pwrSwitcher);
}

// Each side has one magnetometer of each type and one gyroscope of each type: numbers 0 and 1 are
// side A, 2 and 3 side B. The GPS controller belongs to neither side. Swapping ids between sides
// would make the assembly command sensors of the wrong half.
AcsBoardHelper ObjectFactory::acsBoardChildren() {
  AcsBoardHelper helper;
  helper.mgm0Lis3IdSideA = objects::MGM_0_LIS3_HANDLER;
  helper.mgm1Rm3100IdSideA = objects::MGM_1_RM3100_HANDLER;
  helper.mgm2Lis3IdSideB = objects::MGM_2_LIS3_HANDLER;
  helper.mgm3Rm3100IdSideB = objects::MGM_3_RM3100_HANDLER;
  helper.gyro0AdisIdSideA = objects::GYRO_0_ADIS_HANDLER;
  helper.gyro1L3gIdSideA = objects::GYRO_1_L3G_HANDLER;
  helper.gyro2AdisIdSideB = objects::GYRO_2_ADIS_HANDLER;
  helper.gyro3L3gIdSideB = objects::GYRO_3_L3G_HANDLER;
  helper.gpsId = objects::GPS_CONTROLLER;
  return helper;
}

// Wires the children first and builds the assembly afterwards. The parent can be set before the
// assembly exists because it is only an id.
void ObjectFactory::createAcsBoardAssembly(GpioIF* gpioComIF, PowerSwitchIF* pwrSwitcher) {
  const AcsBoardHelper helper = acsBoardChildren();
  // Leaves out the GPS id on purpose of type: the loop looks up DeviceHandlerBase objects, and the
  // GPS is run by a controller.
  const ObjectId sensors[] = {helper.mgm0Lis3IdSideA,  helper.mgm1Rm3100IdSideA,
                              helper.mgm2Lis3IdSideB,  helper.mgm3Rm3100IdSideB,
                              helper.gyro0AdisIdSideA, helper.gyro1L3gIdSideA,
                              helper.gyro2AdisIdSideB, helper.gyro3L3gIdSideB};
  for (ObjectId id : sensors) {
    auto* handler = ObjectManager::singleton()->findObjectAs<DeviceHandlerBase>(id);
    // An id with no handler behind it is passed over without a message; the remaining sensors
    // still get their failure isolation and parent.
    if (handler == nullptr) {
      continue;
    }
    // No power switch of their own: the assembly powers the board.
    handler->setFailureIsolation(new AcsBoardFdir(id));
    handler->setParentObjectId(objects::ACS_BOARD_ASS);
  }
  new AcsBoardAssembly(objects::ACS_BOARD_ASS, NO_OBJECT, pwrSwitcher, helper, gpioComIF);
}

// The handler finds its bus by SPI_MAIN_COM_IF; the interface is not used here.
void ObjectFactory::createPayloadPcduComponents(GpioIF* gpioComIF, SpiComIF* /*spiComIF*/,
                                                PowerSwitchIF* pcdu) {
  // Runs before the switcher check, so the lines are declared even when no handler is built.
  gpioGroups::declare(gpioComIF, gpioGroups::PL_PCDU);
  // The unit's channels are switched only through the PCDU handler built before.
  if (pcdu == nullptr) {
    warningStream << "ObjectFactory::createPayloadPcduComponents: No PCDU handler, payload PCDU "
                     "handler not built"
                  << std::endl;
    return;
  }
  // The cookie must exist before the handler, which takes it, and the handler before the send
  // callback, which takes the handler. That is why the callback is set on the cookie only at the
  // end.
  auto* cookie = new SpiCookie(PL_PCDU_SPI_ADDRESS, gpioIds::PLPCDU_ADC_CS,
                               plpcdu::COMMAND_BUFFER_SIZE, spi::MODE_3, 976000);
  auto* handler = new PayloadPcduHandler(
      objects::PLPCDU_HANDLER, objects::SPI_MAIN_COM_IF, cookie, gpioComIF,
      SdCardManager::singleton(), pcdu, PDU2_CH1_PL_PCDU_CH1, PDU2_CH6_PL_PCDU_CH6, false,
      plpcdu::Lines{gpioIds::PLPCDU_ENB_VBAT_0, gpioIds::PLPCDU_ENB_VBAT_1,
                    gpioIds::PLPCDU_ENB_DRO, gpioIds::PLPCDU_ENB_X8, gpioIds::PLPCDU_ENB_TX,
                    gpioIds::PLPCDU_ENB_MPA, gpioIds::PLPCDU_ENB_HPA});
  // From here on the cookie's transfers go through plPcduSpiSendCallback, with the handler as its
  // argument. The cookie thus points back to the handler, so neither may be deleted while the
  // other is in use.
  cookie->setCallbackMode(&plPcduSpiSendCallback, handler);
}

// Sets up two serial devices in the same way: lines, cookie, helper, handler. Each handler gets
// its own UART enable line as a Gpio on the shared interface.
void ObjectFactory::createPlocComponents(GpioIF* gpioComIF) {
  gpioGroups::declare(gpioComIF, gpioGroups::PLOC_MPSOC);
  // The payload computer's MPSoC, booted and shut down through the supervisor handler.
  auto* mpsocCookie = new UartCookie(objects::PLOC_MPSOC_HANDLER, "/dev/ul-plmpsoc",
                                     UartBaudRate::RATE_115200, mpsoc::MAX_REPLY_SIZE,
                                     UartMode::NON_CANONICAL);
  // Replies vary in length, so the size given to the cookie above is an upper limit and not the
  // number of bytes to wait for.
  mpsocCookie->setNoFixedSizeReply();
  auto* mpsocHelper = new PlocMPSoCHelper(objects::PLOC_MPSOC_HELPER);
  // Names the supervisor by id, which is why it can be built before it. No power switch is passed
  // here; the payload computer's switch goes to the supervisor handler below.
  new PlocMPSoCHandler(objects::PLOC_MPSOC_HANDLER, objects::UART_COM_IF, mpsocCookie,
                       mpsocHelper, Gpio(gpioIds::ENABLE_MPSOC_UART, gpioComIF),
                       objects::PLOC_SUPERVISOR_HANDLER);
  // The payload computer's supervisor.
  gpioGroups::declare(gpioComIF, gpioGroups::PLOC_SUPERVISOR);
  auto* supvCookie = new UartCookie(objects::PLOC_SUPERVISOR_HANDLER, "/dev/ul-plsv",
                                    UartBaudRate::RATE_115200, supv::MAX_REPLY_SIZE,
                                    UartMode::NON_CANONICAL);
  supvCookie->setNoFixedSizeReply();
  // Each handler has a helper of its own, with a separate object id; the two are not
  // interchangeable.
  auto* supvHelper = new PlocSupvHelper(objects::PLOC_SUPERVISOR_HELPER);
  new PlocSupervisorHandler(objects::PLOC_SUPERVISOR_HANDLER, objects::UART_COM_IF, supvCookie,
                            Gpio(gpioIds::ENABLE_SUPV_UART, gpioComIF), PLOC_SUPV_POWER_SWITCH,
                            supvHelper);
}

// Takes no interface pointers, because the handler gets the GPIO interface and the PCDU handler by
// id.
void ObjectFactory::createSolarArrayDeploymentComponents() {
  constexpr uint8_t PDU2_CH5_DEPLOYMENT_MECHANISM = 14;
  constexpr uint32_t BURN_TIME_MS = 1000;
  auto* cookie = new GpioCookie();
  // Fills the cookie without a GPIO interface, unlike the groups that are declared at once. The
  // two lines reach the interface later through the handler, which holds the cookie.
  gpioGroups::fill(cookie, nullptr, gpioGroups::SOLAR_ARRAY_DEPLOYMENT);
  new SolarArrayDeploymentHandler(objects::SOLAR_ARRAY_DEPL_HANDLER, objects::GPIO_IF, cookie,
                                  objects::PCDU_HANDLER, PDU2_CH5_DEPLOYMENT_MECHANISM,
                                  gpioIds::SA_DPL_0, gpioIds::SA_DPL_1, BURN_TIME_MS);
}

// The handler is given neither a failure isolation object nor a power switch, in contrast to the
// radio's handler below.
void ObjectFactory::createBpxBatteryComponent() {
  constexpr uint32_t BPX_I2C_ADDRESS = 0x07;
  constexpr size_t BPX_MAX_REPLY_LEN = 100;
  auto* cookie = new I2cCookie(BPX_I2C_ADDRESS, BPX_MAX_REPLY_LEN, "/dev/i2c-kelu");
  auto* handler = new BpxBatteryHandler(objects::BPX_BATT_HANDLER, objects::I2C_COM_IF, cookie);
  handler->switchOnAfterTaskCreation();
  handler->setGoToNormalModeAfterStartUp(true);
}

// This serial line differs from the payload computer's in two settings, 38400 baud and even
// parity, and both are on the cookie before the handler receives it.
void ObjectFactory::createSyrlinksComponents(PowerSwitchIF* pwrSwitcher) {
  auto* cookie = new UartCookie(objects::SYRLINKS_HK_HANDLER, "/dev/ul-syrlinks",
                                UartBaudRate::RATE_38400, syrlinks::MAX_REPLY_LEN,
                                UartMode::NON_CANONICAL);
  cookie->setParityEven();
  auto* fdir = new SyrlinksFdir(objects::SYRLINKS_HK_HANDLER);
  auto* handler = new SyrlinksHkHandler(objects::SYRLINKS_HK_HANDLER, objects::UART_COM_IF, cookie,
                                        SYRLINKS_POWER_SWITCH, fdir);
  handler->usePowerSwitcher(pwrSwitcher);
}

// Builds the downlink side first, then the uplink decoder, then the transceiver lines. The GPIO
// interface is used at once and must not be null.
void ObjectFactory::createCcsdsComponents(GpioIF* gpioComIF) {
  // The encoder's channel signals: busy and empty of channels 0 to 3.
  gpioChecker(gpioComIF->addGpios(gpioGroups::keep(spaceLinkGpios::makePtmePapbCookie())),
              "PTME PAPB VCs");
  struct PapbRow {
    GpioId busy;
    GpioId empty;
  };
  // The row index is the virtual channel number, so the order matters: the loop below pairs row 2
  // with channel 2 and its busy and empty signals.
  constexpr PapbRow PAPB_ROWS[] = {
      {gpioIds::PAPB_BUSY_SIGNAL_VC0, gpioIds::PAPB_EMPTY_SIGNAL_VC0},
      {gpioIds::PAPB_BUSY_SIGNAL_VC1, gpioIds::PAPB_EMPTY_SIGNAL_VC1},
      {gpioIds::PAPB_BUSY_SIGNAL_VC2, gpioIds::PAPB_EMPTY_SIGNAL_VC2},
      {gpioIds::PAPB_BUSY_SIGNAL_VC3, gpioIds::PAPB_EMPTY_SIGNAL_VC3},
  };
  // Shared by the four channel interfaces and the encoder's configuration, which reaches its
  // registers through map 4 of the same device.
  constexpr const char* PTME_UIO = "/dev/uio1";
  constexpr int AXI_PTME_CONFIG_MAP = 4;
  constexpr uint32_t TM_QUEUE_DEPTH = 50;
  // 900000 ms is 15 minutes.
  constexpr uint32_t TRANSMITTER_TIMEOUT_MS = 900000;
  VcInterfaceIF* papb[4] = {};
  for (uint8_t vc = 0; vc < 4; vc++) {
    papb[vc] = new PapbVcInterface(gpioComIF, PAPB_ROWS[vc].busy, PAPB_ROWS[vc].empty, PTME_UIO,
                                   vc);
  }
  // The encoder gets its four interfaces before the CCSDS handler, which refers to it by id, is
  // built.
  auto* ptme = new Ptme(objects::PTME);
  for (uint8_t vc = 0; vc < 4; vc++) {
    ptme->addVcInterface(vc, papb[vc]);
  }
  // The next three objects form a chain of pointers, register access, then configuration, then
  // CCSDS handler, so their order cannot be changed.
  auto* axiPtmeConfig = new AxiPtmeConfig(objects::AXI_PTME_CONFIG, PTME_UIO, AXI_PTME_CONFIG_MAP);
  auto* ptmeConfig = new PtmeConfig(objects::PTME_CONFIG, axiPtmeConfig);
  auto* ccsdsHandler = new CCSDSHandler(
      objects::CCSDS_HANDLER, objects::PTME, objects::CCSDS_PACKET_DISTRIBUTOR, ptmeConfig,
      gpioComIF, gpioIds::RS485_EN_TX_CLOCK, gpioIds::RS485_EN_TX_DATA, TRANSMITTER_TIMEOUT_MS);
  // The same numbers 0 to 3 as for the encoder's interfaces, so each virtual channel has an
  // interface of its own number. Each gets its own queue depth of 50.
  for (uint8_t vc = 0; vc < 4; vc++) {
    ccsdsHandler->addVirtualChannel(vc,
                                    new VirtualChannel(vc, TM_QUEUE_DEPTH, objects::CCSDS_HANDLER));
  }
  // Declared before the decoder handler, which is given the reset line from this set.
  gpioChecker(gpioComIF->addGpios(
                  gpioGroups::keep(spaceLinkGpios::makePdecCookie(objects::PDEC_HANDLER))),
              "PDEC");
  // The decoder uses UIO devices 2, 3 and 0, while 1 belongs to the encoder. The three paths are
  // plain strings, so their order is not checked by the compiler.
  new PdecHandler(objects::PDEC_HANDLER, objects::CCSDS_HANDLER, gpioComIF, gpioIds::PDEC_RESET,
                  "/dev/uio2", "/dev/uio3", "/dev/uio0");
  // Declared after the handler that drives 84 and 85, still before any object is initialised.
  gpioChecker(gpioComIF->addGpios(gpioGroups::keep(spaceLinkGpios::makeRs485Cookie())),
              "RS485 Transceiver");
}

void ObjectFactory::createMiscComponents() {
  new FileSystemHandler(objects::FILE_SYSTEM_HANDLER);
  new PlocMemoryDumper(objects::PLOC_MEMORY_DUMPER);
}

// The parameter is unused but required, as buildObjects takes a function of type void (*)(void*).
// The order of calls carries the dependencies: defaults, framework objects, buses, power, then
// devices and controllers.
void produceObjects(void* /*args*/) {
  ObjectFactory::setStatics();
  ObjectFactory::produceGenericObjects();
  // These locals only pass the interfaces on. The objects they point to stay alive after this
  // function returns.
  GpioIF* gpioComIF = nullptr;
  UartComIF* uartComIF = nullptr;
  SpiComIF* spiMainComIF = nullptr;
  I2cComIF* i2cComIF = nullptr;
  SpiComIF* spiRwComIF = nullptr;
  ObjectFactory::createCommunicationInterfaces(&gpioComIF, &uartComIF, &spiMainComIF, &i2cComIF,
                                               &spiRwComIF);
  ObjectFactory::createTmpComponents();
  new CoreController(objects::CORE_CONTROLLER);
  // Needs the interface and the decoder lines set up by createCommunicationInterfaces, and comes
  // before the SPI sensor handlers below are created.
  disableAllCsDecoders(gpioComIF);
  PowerSwitchIF* pwrSwitcher = nullptr;
  // Has to come before every call that takes pwrSwitcher. The pointer is passed by value, so a
  // function called earlier would see null, and the payload PCDU, for one, would then get no
  // handler.
  ObjectFactory::createPcduComponents(gpioComIF, &pwrSwitcher);
  ObjectFactory::createRadSensorComponent(gpioComIF);
  ObjectFactory::createSunSensorComponents(gpioComIF, spiMainComIF, pwrSwitcher, SPI_MAIN_DEVICE);
  ObjectFactory::createAcsBoardComponents(gpioComIF, uartComIF, pwrSwitcher);
  ObjectFactory::createHeaterComponents(gpioComIF, pwrSwitcher);
  ObjectFactory::createSolarArrayDeploymentComponents();
  ObjectFactory::createPayloadPcduComponents(gpioComIF, spiMainComIF, pwrSwitcher);
  ObjectFactory::createSyrlinksComponents(pwrSwitcher);
  ObjectFactory::createRtdComponents(SPI_MAIN_DEVICE, gpioComIF, pwrSwitcher, spiMainComIF);
  ObjectFactory::createPlocComponents(gpioComIF);
  ObjectFactory::createImtqComponents(pwrSwitcher);
  ObjectFactory::createReactionWheelComponents(gpioComIF, pwrSwitcher);
  ObjectFactory::createBpxBatteryComponent();
  ObjectFactory::createStrComponents(pwrSwitcher);
  ObjectFactory::createCcsdsComponents(gpioComIF);
  ObjectFactory::createMiscComponents();
  ObjectFactory::createThermalController();
  ObjectFactory::createAcsController();
}
