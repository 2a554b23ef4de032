// The thermal parts of the object factory besides the RTD chain: the two TMP1075 handlers, the
// heaters and the thermal controller.
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "framework/fdir/health/HealthDevice.h"
#include "hal/linux/i2c/I2cCookie.h"
#include "mission/power/PCDUHandler.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioGroups.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"
#include "mission/tcs/HeaterHandler.h"
#include "mission/tcs/ThermalController.h"
#include "mission/tcs/Tmp1075Handler.h"

namespace {

// Both sensors sit on this one bus, so the address in each cookie is all that tells them apart.
const char* const I2C_BUS = "/dev/i2c-kelu";
constexpr uint32_t TMP1075_ADDRESS_1 = 0x48;
constexpr uint32_t TMP1075_ADDRESS_2 = 0x49;

}  // namespace

void ObjectFactory::createTmpComponents() {
  struct TmpRow {
    ObjectId handler;
    uint32_t address;
  };
  // Each row ties a handler's object id to its bus address. A further sensor needs a row of its
  // own with an address not yet used on this bus.
  constexpr TmpRow SENSORS[] = {{objects::TMP1075_HANDLER_1, TMP1075_ADDRESS_1},
                                {objects::TMP1075_HANDLER_2, TMP1075_ADDRESS_2}};
  for (const TmpRow& row : SENSORS) {
    auto* cookie = new I2cCookie(row.address, TMP1075::READ_REPLY_LEN, I2C_BUS);
    new Tmp1075Handler(row.handler, objects::I2C_COM_IF, cookie);
  }
}

void ObjectFactory::createHeaterComponents(GpioIF* gpioComIF, PowerSwitchIF* pwrSwitcher) {
  // The declaration runs ahead of the check below, so it is also reached when the heater handler
  // is not built.
  gpioGroups::declare(gpioComIF, gpioGroups::HEATERS);
  // The HeaterHandler constructor throws std::invalid_argument for either null pointer. Testing
  // here turns that into a warning, and start-up goes on without heaters.
  if (gpioComIF == nullptr || pwrSwitcher == nullptr) {
    warningStream << "ObjectFactory::createHeaterComponents: No GPIO interface or PCDU handler, "
                     "heater handler not built"
                  << std::endl;
    return;
  }
  // The position in this array and in LINES is the heater number that commands use. Index 2, for
  // example, pairs HEATER_2_ACS_BRD with gpioIds::HEATER_2, so both arrays must keep the same
  // order.
  constexpr ObjectId HEALTH_DEVICES[HeaterHandler::NUMBER_OF_HEATERS] = {
      objects::HEATER_0_PLOC_PROC_BRD, objects::HEATER_1_PCDU_BRD, objects::HEATER_2_ACS_BRD,
      objects::HEATER_3_OBC_BRD,       objects::HEATER_4_CAMERA,   objects::HEATER_5_STR,
      objects::HEATER_6_DRO,           objects::HEATER_7_HPA,
  };
  constexpr GpioId LINES[HeaterHandler::NUMBER_OF_HEATERS] = {
      gpioIds::HEATER_0, gpioIds::HEATER_1, gpioIds::HEATER_2, gpioIds::HEATER_3,
      gpioIds::HEATER_4, gpioIds::HEATER_5, gpioIds::HEATER_6, gpioIds::HEATER_7,
  };
  HeaterHandler::HeaterPairs heaters{};
  for (uint8_t index = 0; index < HeaterHandler::NUMBER_OF_HEATERS; index++) {
    heaters[index] = {new HealthDevice(HEALTH_DEVICES[index], 0), LINES[index]};
  }
  // The last two arguments belong together: the switch number is the one the handler passes to
  // pwrSwitcher to control the main line.
  new HeaterHandler(objects::HEATER_HANDLER, gpioComIF, heaters, pwrSwitcher,
                    pcdu::PDU2_CH3_TCS_HEATER_IN);
}

void ObjectFactory::createThermalController() {
  new ThermalController(objects::THERMAL_CONTROLLER, NO_OBJECT);
}
