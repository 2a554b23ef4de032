#pragma once

#include <array>

#include "hal/devices/Rm3100Definitions.h"
#include "sim/framework/RegisterDevices.h"

namespace sim {

// An RM3100 on the simulated SPI bus: its register map, the address always incrementing.
class Rm3100Model : public SpiRegisterDevice {
 public:
  static constexpr uint8_t REVID_REGISTER = 0x36;
  static constexpr uint8_t REVID = 0x22;
  // The field it measures until told otherwise (micro tesla).
  static constexpr float DEFAULT_FIELD_UT[3] = {20.0f, -5.0f, 40.0f};

  Rm3100Model();

  // 24-bit counts per axis (saturated to the register's range).
  void setFieldCounts(const std::array<int32_t, 3>& counts);
  void setFieldMicroTesla(float x, float y, float z);
  RM3100::CycleCounts cycleCounts();
};

}  // namespace sim
