#pragma once

#include <array>
#include <mutex>

#include "hal/devices/Lis3mdlDefinitions.h"
#include "sim/framework/RegisterDevices.h"

namespace sim {

// A LIS3MDL on the simulated SPI bus: its register map and identity, 0xFF during the address
// byte, and the outputs placed in the byte order that control register 4 selects when read.
class Lis3mdlModel : public SpiRegisterDevice {
 public:
  static constexpr MGMLIS3MDL::CtrlRegisters RESET_CTRL = {0x10, 0x00, 0x03, 0x00, 0x00};

  Lis3mdlModel();

  void setFieldCounts(const std::array<int16_t, 3>& counts);
  // In uT, at the full scale configured now.
  void setFieldMicroTesla(float x, float y, float z);
  void setTemperatureCounts(int16_t counts);
  void setTemperatureC(float temperature);
  MGMLIS3MDL::CtrlRegisters ctrl();

  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;

 private:
  std::mutex lock;
  std::array<int16_t, 3> field{};
  int16_t temperature = 0;
};

}  // namespace sim
