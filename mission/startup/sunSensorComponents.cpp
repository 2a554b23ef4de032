// The sun sensor chain of the object factory: the twelve chip selects, one handler per sensor
// with its failure isolation, and their assembly.
#include <algorithm>

#include "hal/linux/spi/SpiComIF.h"
#include "mission/acs/SusAssembly.h"
#include "mission/acs/SusFdir.h"
#include "mission/acs/SusHandler.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"

namespace {

constexpr ObjectId SUN_SENSORS[] = {
    objects::SUS_0_N_LOC_XFYFZM_PT_XF,  objects::SUS_1_N_LOC_XBYFZM_PT_XB,
    objects::SUS_2_N_LOC_XFYBZB_PT_YB,  objects::SUS_3_N_LOC_XFYBZF_PT_YF,
    objects::SUS_4_N_LOC_XMYFZF_PT_ZF,  objects::SUS_5_N_LOC_XFYMZB_PT_ZB,
    objects::SUS_6_R_LOC_XFYBZM_PT_XF,  objects::SUS_7_R_LOC_XBYBZM_PT_XB,
    objects::SUS_8_R_LOC_XBYBZB_PT_YB,  objects::SUS_9_R_LOC_XBYBZB_PT_YF,
    objects::SUS_10_N_LOC_XMYBZF_PT_ZF, objects::SUS_11_R_LOC_XBYMZB_PT_ZB,
};
static_assert(std::size(SUN_SENSORS) == 12);

constexpr uint32_t SUS_MAX_TRANSFER = SUS::MAX_CMD_SIZE;
constexpr uint32_t SUS_SPI_SPEED_HZ = 976000;

}  // namespace

// The handlers find their bus by SPI_MAIN_COM_IF; the interface and device name are not used
// here.
void ObjectFactory::createSunSensorComponents(GpioIF* gpioComIF, SpiComIF* spiComIF,
                                              PowerSwitchIF* pwrSwitcher, const char* spiDev) {
  (void)spiComIF;
  (void)spiDev;
  gpioGroups::declare(gpioComIF, gpioGroups::SUN_SENSORS);
  for (uint8_t index = 0; index < std::size(SUN_SENSORS); index++) {
    const ObjectId id = SUN_SENSORS[index];
    auto* cookie = new SpiCookie(id, static_cast<GpioId>(gpioIds::CS_SUS_0 + index),
                                 SUS_MAX_TRANSFER, spi::MODE_3, SUS_SPI_SPEED_HZ);
    auto* handler = new SusHandler(id, index, objects::SPI_MAIN_COM_IF, cookie);
    auto* fdir = new SusFdir(id);
    handler->setParentObjectId(objects::SUS_BOARD_ASS);
    handler->setFailureIsolation(fdir);
  }
  SusAssemblyHelper helper;
  std::copy(std::begin(SUN_SENSORS), std::end(SUN_SENSORS), helper.susIds.begin());
  new SusAssembly(objects::SUS_BOARD_ASS, NO_OBJECT, pwrSwitcher, helper);
}
