#pragma once

#include <array>
#include <mutex>

#include "hal/devices/L3gd20hDefinitions.h"
#include "sim/framework/RegisterDevices.h"

namespace sim {

// An L3GD20H on the simulated SPI bus: its register map, with the rates placed in the byte
// order that control register 4 selects at the moment they are read.
class L3gd20hModel : public SpiRegisterDevice {
 public:
  static constexpr uint8_t WHO_AM_I = 0x0F;
  static constexpr uint8_t DEVICE_ID = 0xD7;
  // Control registers after power-on.
  static constexpr L3GD20H::CtrlRegisters RESET_CTRL = {0x07, 0x00, 0x00, 0x00, 0x00};

  L3gd20hModel();

  void setRateCounts(const std::array<int16_t, 3>& counts);
  // In degrees per second, at the full scale configured now.
  void setRatesDps(float x, float y, float z);
  void setTemperatureC(float temperature);
  L3GD20H::CtrlRegisters ctrl();

  void transfer(const uint8_t* tx, uint8_t* rx, size_t length,
                const platform::SpiBusSettings& settings) override;

 private:
  std::mutex lock;
  std::array<int16_t, 3> rates{};
};

}  // namespace sim
