#include "hal/linux/spi/SpiCookie.h"
#include "mission/acs/AcsController.h"
#include "mission/acs/GyroADIS1650XHandler.h"
#include "mission/startup/ObjectFactory.h"
#include "mission/startup/gpioIds.h"
#include "mission/startup/objectIds.h"

// The two ADIS16505 gyroscopes of the ACS board: the handler's id as SPI address, 64 bytes, mode
// 3. Their failure isolation (AcsBoardFdir) and parent (ACS_BOARD_ASS) come with the ACS board
// assembly; until then they run without parent and are commanded by the ground.
void ObjectFactory::createAdisGyroComponents() {
  struct GyroRow {
    ObjectId handler;
    GpioId chipSelect;
  };
  constexpr GyroRow GYROS[] = {{objects::GYRO_0_ADIS_HANDLER, gpioIds::GYRO_0_ADIS_CS},
                               {objects::GYRO_2_ADIS_HANDLER, gpioIds::GYRO_2_ADIS_CS}};
  constexpr uint32_t MAX_TRANSFER = 64;
  constexpr uint32_t SPEED_HZ = 976000;
  for (const GyroRow& row : GYROS) {
    auto* cookie = new SpiCookie(row.handler, row.chipSelect, MAX_TRANSFER, spi::MODE_3, SPEED_HZ);
    new GyroADIS1650XHandler(row.handler, objects::SPI_MAIN_COM_IF, cookie,
                             static_cast<uint32_t>(ADIS1650X::AdisType::ADIS16505));
  }
}

void ObjectFactory::createAcsController() { new AcsController(objects::ACS_CONTROLLER); }
