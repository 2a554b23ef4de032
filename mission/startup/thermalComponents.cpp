// The thermal parts of the object factory besides the RTD chain: the two TMP1075 handlers and
// the thermal controller.
#include "hal/linux/i2c/I2cCookie.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/objectIds.h"
#include "mission/tcs/ThermalController.h"
#include "mission/tcs/Tmp1075Handler.h"

namespace {

const char* const I2C_BUS = "/dev/i2c-kelu";
constexpr uint32_t TMP1075_ADDRESS_1 = 0x48;
constexpr uint32_t TMP1075_ADDRESS_2 = 0x49;

}  // namespace

void ObjectFactory::createTmpComponents() {
  struct TmpRow {
    ObjectId handler;
    uint32_t address;
  };
  constexpr TmpRow SENSORS[] = {{objects::TMP1075_HANDLER_1, TMP1075_ADDRESS_1},
                                {objects::TMP1075_HANDLER_2, TMP1075_ADDRESS_2}};
  for (const TmpRow& row : SENSORS) {
    auto* cookie = new I2cCookie(row.address, TMP1075::READ_REPLY_LEN, I2C_BUS);
    new Tmp1075Handler(row.handler, objects::I2C_COM_IF, cookie);
  }
}

void ObjectFactory::createThermalController() {
  new ThermalController(objects::THERMAL_CONTROLLER, NO_OBJECT);
}
