/*
 * Declares the wheels' GPIO lines, then builds an SPI cookie and a handler from each table row,
 * and last one assembly over the four handler ids. The lines come first because the cookies and
 * handlers refer to them by id.
 */
#include "hal/linux/spi/SpiCookie.h"
#include "mission/acs/RwAssembly.h"
#include "mission/acs/RwHandler.h"
#include "mission/acs/acsSwitches.h"
#include "mission/acs/rwSpiCallback.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"

namespace {

struct WheelRow {
  ObjectId objectId;
  uint32_t spiAddress;
  GpioId chipSelect;
  GpioId enable;
};

constexpr WheelRow WHEELS[] = {
    {objects::RW1, 16, gpioIds::CS_RW_1 + 0, gpioIds::ENABLE_RW_1},
    {objects::RW2, 17, gpioIds::CS_RW_1 + 1, gpioIds::ENABLE_RW_2},
    {objects::RW3, 18, gpioIds::CS_RW_1 + 2, gpioIds::ENABLE_RW_3},
    {objects::RW4, 19, gpioIds::CS_RW_1 + 3, gpioIds::ENABLE_RW_4},
};
// The rows compute their chip selects as CS_RW_1 + n, so the last one must land on CS_RW_4 (69 + 3
// = 72); a gap in the ids stops the build here.
static_assert(WHEELS[3].chipSelect == gpioIds::CS_RW_4);

constexpr uint32_t RW_SPI_SPEED_HZ = 300000;

}  // namespace

// The enable lines are the wheels' group (consumer "0x" and the wheel's object id, low); the
// assembly switches their one power switch.
void ObjectFactory::createReactionWheelComponents(GpioIF* gpioComIF, PowerSwitchIF* pwrSwitcher) {
  gpioGroups::declare(gpioComIF, gpioGroups::REACTION_WHEELS);
  for (const WheelRow& wheel : WHEELS) {
    auto* cookie = new SpiCookie(wheel.spiAddress, wheel.chipSelect, RwDefinitions::MAX_REPLY_SIZE,
                                 spi::MODE_0, RW_SPI_SPEED_HZ, &rwSpiCallback::spiCallback,
                                 nullptr);
    auto* handler = new RwHandler(wheel.objectId, objects::SPI_RW_COM_IF, cookie, gpioComIF,
                                  wheel.enable);
    // The handler's constructor needs the cookie, so the cookie is made with a null callback
    // argument and gets the handler only now.
    cookie->setCallbackArgs(handler);
  }
  new RwAssembly(objects::RW_ASS, NO_OBJECT, pwrSwitcher, acsSwitches::REACTION_WHEELS,
                 {objects::RW1, objects::RW2, objects::RW3, objects::RW4});
}
