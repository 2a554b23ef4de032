/*
 * Creates the IMTQ handler with its I2C cookie, then hands it the power switcher. The switch
 * number goes in at construction, the switcher itself only afterwards, through usePowerSwitcher.
 */
#include "hal/linux/i2c/I2cCookie.h"
#include "mission/acs/ImtqHandler.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/objectIds.h"

namespace {

constexpr uint32_t IMTQ_I2C_ADDRESS = 0x10;
// PDU1 channel 3, "MGT".
constexpr uint8_t IMTQ_POWER_SWITCH = 3;

}  // namespace

void ObjectFactory::createImtqComponents(PowerSwitchIF* pwrSwitcher) {
  auto* cookie = new I2cCookie(IMTQ_I2C_ADDRESS, IMTQ::MAX_REPLY_SIZE, "/dev/i2c-kelu");
  auto* handler =
      new IMTQHandler(objects::IMTQ_HANDLER, objects::I2C_COM_IF, cookie, IMTQ_POWER_SWITCH);
  handler->usePowerSwitcher(pwrSwitcher);
}
