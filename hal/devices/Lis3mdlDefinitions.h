#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The LIS3MDL three-axis magnetometer: registers, device commands and the conversions that the
// handler, its tests and its simulator share.
namespace MGMLIS3MDL {

constexpr uint8_t READ_FLAG = 0x80;
constexpr uint8_t AUTO_INCREMENT_FLAG = 0x40;
// What the chip shifts out while it receives the address byte.
constexpr uint8_t ADDRESS_PHASE_REPLY = 0xFF;

constexpr uint8_t WHO_AM_I = 0x0F;
constexpr uint8_t DEVICE_ID = 0x3D;
constexpr uint8_t CTRL_REG1 = 0x20;
constexpr uint8_t CTRL_REG2 = 0x21;
constexpr uint8_t CTRL_REG4 = 0x23;
constexpr uint8_t STATUS_REG = 0x27;
constexpr uint8_t OUT_X_L = 0x28;
constexpr uint8_t TEMP_OUT_L = 0x2E;
constexpr size_t CTRL_REG_COUNT = 5;

// Control 1: temperature sensor on (bit 7), X/Y operating mode (bits 6-5).
constexpr uint8_t CTRL1_TEMP_EN = 0x80;
constexpr uint8_t CTRL1_OM_MASK = 0x60;
// Control 2: full scale (bits 6-5). Control 4: Z operating mode (bits 3-2), big endian (bit 1).
constexpr uint8_t CTRL2_FULL_SCALE_MASK = 0x60;
constexpr uint8_t CTRL4_OMZ_MASK = 0x0C;
constexpr uint8_t CTRL4_BIG_ENDIAN = 0x02;

using CtrlRegisters = std::array<uint8_t, CTRL_REG_COUNT>;
constexpr CtrlRegisters DEFAULT_CTRL = {0xDC, 0x00, 0x00, 0x08, 0x00};

constexpr DeviceCommandId READ_ALL = 0;
constexpr DeviceCommandId SETUP = 1;
constexpr DeviceCommandId READ_TEMPERATURE = 2;
constexpr DeviceCommandId IDENTIFY = 3;
constexpr DeviceCommandId TEMPERATURE_SENSOR = 4;
constexpr DeviceCommandId OPERATING_MODE = 5;

constexpr size_t READ_ALL_LEN = 15;
constexpr size_t SETUP_LEN = 1 + CTRL_REG_COUNT;
constexpr size_t READ_TEMPERATURE_LEN = 3;
constexpr size_t IDENTIFY_LEN = 2;
constexpr size_t TEMPERATURE_SENSOR_LEN = 2;
constexpr size_t MAX_COMMAND_LEN = 16;

// Absolute field limits per axis (uT): larger values are not trusted.
constexpr std::array<float, 3> FIELD_LIMITS_UT = {100.0f, 100.0f, 150.0f};

// Gauss per count for a control register 2 value.
float sensitivityGauss(uint8_t ctrl2);
float fieldMicroTesla(int16_t counts, float sensitivityGauss);
int16_t countsFromMicroTesla(float microTesla, float sensitivityGauss);
// Eight counts per degree, 0 at 25 degrees C.
float temperatureC(int16_t counts);
int16_t temperatureCounts(float temperatureC);
// Control 1 and 4 with the operating mode (0 to 3) of all three axes.
void applyOperatingMode(CtrlRegisters& ctrl, uint8_t operatingMode);

// What one read of every register (command READ_ALL) holds.
struct Readout {
  uint8_t addressPhase = 0;
  CtrlRegisters ctrl{};
  uint8_t status = 0;
  std::array<int16_t, 3> field{};
};
// The reply bytes of READ_ALL; false when too short.
bool parseReadAll(const uint8_t* reply, size_t size, Readout& readout);
bool parseTemperature(const uint8_t* reply, size_t size, int16_t& counts);

enum PoolIds : LocalPoolId { FIELD_STRENGTHS = 0, TEMPERATURE_CELCIUS = 1 };
constexpr SetId PRIMARY_SET_ID = 0;

class MgmPrimaryDataset : public StaticLocalDataSet<4> {
 public:
  explicit MgmPrimaryDataset(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, PRIMARY_SET_ID) {}
  explicit MgmPrimaryDataset(ObjectId owner) : StaticLocalDataSet(Sid(owner, PRIMARY_SET_ID)) {}

  LocalPoolVector<float, 3> fieldStrengths{getSetSid().objectId, FIELD_STRENGTHS, this};
  LocalPoolVariable<float> temperature{getSetSid().objectId, TEMPERATURE_CELCIUS, this};
};

}  // namespace MGMLIS3MDL
