// The RTD chain of the object factory: the sixteen chip selects, the reader, one handler per RTD
// with its failure isolation, and the TCS board assembly, their parent, on switch 0.
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "hal/linux/spi/SpiComIF.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "mission/tcs/Max31865KeluHandler.h"
#include "mission/tcs/Max31865RtdReader.h"
#include "mission/tcs/RtdFdir.h"
#include "mission/tcs/TcsBoardAssembly.h"

namespace {

// A row's position is the RTD's index, which also picks its chip select, so rows must not be
// reordered. A missing row would still compile and leave a null location at the end.
struct RtdRow {
  ObjectId handler;
  // A string literal, so the pointer given to the cookie, the handler and the assembly stays valid
  // for the whole run.
  const char* location;
};

// In index order; the location text of RTD 10 is kept as the board has it.
constexpr RtdRow RTDS[MAX31865::NUM_RTDS] = {
    {objects::RTD_0_IC3_PLOC_HEATSPREADER, "RTD_0_PLOC_HSPD"},
    {objects::RTD_1_IC4_PLOC_MISSIONBOARD, "RTD_1_PLOC_MISSIONBRD"},
    {objects::RTD_2_IC5_4K_CAMERA, "RTD_2_4K_CAMERA"},
    {objects::RTD_3_IC6_DAC_HEATSPREADER, "RTD_3_DAC_HSPD"},
    {objects::RTD_4_IC7_STARTRACKER, "RTD_4_STARTRACKER"},
    {objects::RTD_5_IC8_RW1_MX_MY, "RTD_5_RW1_MX_MY"},
    {objects::RTD_6_IC9_DRO, "RTD_6_DRO"},
    {objects::RTD_7_IC10_VOMA, "RTD_7_VOMA"},
    {objects::RTD_8_IC11_X8, "RTD_8_X8"},
    {objects::RTD_9_IC12_HPA, "RTD_9_HPA"},
    {objects::RTD_10_IC13_PL_TX, "RTD_10_PL_TX,"},
    {objects::RTD_11_IC14_MPA, "RTD_11_MPA"},
    {objects::RTD_12_IC15_ACU, "RTD_12_ACU"},
    {objects::RTD_13_IC16_PLPCDU_HEATSPREADER, "RTD_13_PLPCDU_HSPD"},
    {objects::RTD_14_IC17_TCS_BOARD, "RTD_14_TCS_BOARD"},
    {objects::RTD_15_IC18_IMTQ, "RTD_15_IMTQ"},
};

constexpr uint32_t RTD_MAX_TRANSFER = 5;
constexpr uint32_t RTD_SPI_SPEED_HZ = 2000000;
constexpr uint32_t RTD_BUS_WAIT_MS = 50;
// PDU1 channel 0.
constexpr uint8_t TCS_BOARD_SWITCH = 0;

}  // namespace

void ObjectFactory::createRtdComponents(const char* spiDev, GpioIF* gpioComIF,
                                        PowerSwitchIF* pwrSwitcher, SpiComIF* spiComIF) {
  (void)spiDev;
  gpioGroups::declare(gpioComIF, gpioGroups::RTDS);
  // Made under the id that each handler below names as its communication interface.
  new Max31865RtdReader(objects::SPI_RTD_COM_IF, spiComIF, gpioComIF);
  TcsBoardAssembly::RtdPairs rtds{};
  for (uint8_t index = 0; index < MAX31865::NUM_RTDS; index++) {
    const RtdRow& row = RTDS[index];
    // The chip select is computed, so the ids from CS_RTD_0 on must be consecutive and in table
    // order: index 3 uses CS_RTD_0 + 3.
    auto* spiCookie = new SpiCookie(index, static_cast<GpioId>(gpioIds::CS_RTD_0 + index),
                                    RTD_MAX_TRANSFER, spi::MODE_3, RTD_SPI_SPEED_HZ);
    spiCookie->setMutexParams(LockWaitMode::WAIT_TIMEOUT, RTD_BUS_WAIT_MS);
    // The SPI cookie goes inside the reader's cookie, and the handler gets only the latter: it
    // deals with the reader, not with the bus interface.
    auto* readerCookie = new Max31865ReaderCookie(row.handler, index, row.location, spiCookie);
    auto* handler =
        new Max31865KeluHandler(row.handler, objects::SPI_RTD_COM_IF, readerCookie);
    handler->setDeviceInfo(index, row.location);
    // The parent is named by id because the assembly is created only after the loop has filled its
    // list of RTDs.
    handler->setParentObjectId(objects::TCS_BOARD_ASS);
    handler->setFailureIsolation(new RtdFdir(row.handler));
    rtds[index] = {row.handler, row.location};
  }
  // Tested after the loop, so without a power switcher the reader and the sixteen handlers still
  // exist and only the assembly is left out.
  if (pwrSwitcher == nullptr) {
    warningStream << "ObjectFactory::createRtdComponents: No PCDU handler, TCS board assembly not "
                     "built"
                  << std::endl;
    return;
  }
  new TcsBoardAssembly(objects::TCS_BOARD_ASS, NO_OBJECT, pwrSwitcher, TCS_BOARD_SWITCH, rtds);
}
