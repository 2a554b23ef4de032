/*
 * Builds the radiation sensor's device chain: the GPIO lines are declared, then an SPI cookie with
 * the bus settings is made and handed to a new handler on the main SPI interface.
 */
#include "hal/linux/spi/SpiComIF.h"
#include "mission/payload/RadiationSensorHandler.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"

// The handler receives the GPIO interface but no line id for the RADFET, so its own constant must
// equal the declared one.
static_assert(RAD_SENSOR::ENABLE_RADFET == gpioIds::ENABLE_RADFET);

// Chip select at 1, the RADFET enable at 0; the handler reaches normal mode by itself.
void ObjectFactory::createRadSensorComponent(GpioIF* gpioComIF) {
  constexpr uint32_t RAD_SPI_SPEED_HZ = 976000;
  constexpr uint32_t RAD_BUS_WAIT_MS = 120;
  gpioGroups::declare(gpioComIF, gpioGroups::RAD_SENSOR);
  auto* cookie = new SpiCookie(objects::RAD_SENSOR, gpioIds::RAD_SENSOR_CS, RAD_SENSOR::READ_SIZE,
                               spi::MODE_3, RAD_SPI_SPEED_HZ);
  cookie->setMutexParams(LockWaitMode::WAIT_TIMEOUT, RAD_BUS_WAIT_MS);
  auto* handler =
      new RadiationSensorHandler(objects::RAD_SENSOR, objects::SPI_MAIN_COM_IF, cookie, gpioComIF);
  handler->switchOnAfterTaskCreation();
  handler->setGoToNormalModeAfterStartUp(true);
}
