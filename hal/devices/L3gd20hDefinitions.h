#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The L3GD20H three-axis gyroscope: registers, device commands and the conversions that the
// handler, its tests and its simulator share.
namespace L3GD20H {

// First byte of a transfer: the register, with these flags.
constexpr uint8_t READ_FLAG = 0x80;
constexpr uint8_t AUTO_INCREMENT_FLAG = 0x40;

constexpr uint8_t CTRL_REG_1 = 0x20;
constexpr uint8_t CTRL_REG_4 = 0x23;
constexpr uint8_t REFERENCE = 0x25;
constexpr uint8_t OUT_TEMP = 0x26;
constexpr uint8_t STATUS_REG = 0x27;
constexpr uint8_t OUT_X_H = 0x28;
constexpr size_t CTRL_REG_COUNT = 5;
// Control register 4: full scale in bits 5-4; bit 6 puts the high byte of a rate first.
constexpr uint8_t CTRL4_FULL_SCALE_MASK = 0x30;
constexpr uint8_t CTRL4_BIG_ENDIAN = 0x40;

using CtrlRegisters = std::array<uint8_t, CTRL_REG_COUNT>;
constexpr CtrlRegisters DEFAULT_CTRL = {0x0F, 0x00, 0x00, 0x40, 0x00};

constexpr DeviceCommandId READ_ALL = 0;
constexpr DeviceCommandId WRITE_CTRL = 1;
constexpr DeviceCommandId READ_CTRL = 2;

constexpr size_t READ_ALL_LEN = 15;
constexpr size_t WRITE_CTRL_LEN = 1 + CTRL_REG_COUNT;
constexpr size_t READ_CTRL_LEN = 1 + CTRL_REG_COUNT;
constexpr size_t MAX_COMMAND_LEN = READ_ALL_LEN;

// Absolute rates at or above it are not trusted, whatever the full scale.
constexpr float RATE_LIMIT_DPS = 245.0f;

// Degrees per second per count for a control register 4 value.
float sensitivityDps(uint8_t ctrl4);
float rateDps(int16_t counts, float sensitivity);
// The counts a rate reads as, saturated to the 16-bit range (for simulators).
int16_t countsFromRateDps(float rateDps, float sensitivity);
// The temperature register counts down from 25 degrees C, one count per degree.
float temperatureC(uint8_t outTemp);
uint8_t outTempFromC(float temperatureC);

// What one read of every register (command READ_ALL) holds.
struct Readout {
  CtrlRegisters ctrl{};
  uint8_t outTemp = 0;
  uint8_t status = 0;
  std::array<int16_t, 3> rates{};
};
// The reply bytes of READ_ALL (byte 0 is the address phase); false when too short.
bool parseReadAll(const uint8_t* reply, size_t size, Readout& readout);
bool parseCtrl(const uint8_t* reply, size_t size, CtrlRegisters& ctrl);

enum PoolIds : LocalPoolId { ANG_VELOC_X = 0, ANG_VELOC_Y = 1, ANG_VELOC_Z = 2, TEMPERATURE = 3 };
constexpr SetId PRIMARY_SET_ID = 0;

}  // namespace L3GD20H

class GyroPrimaryDataset : public StaticLocalDataSet<5> {
 public:
  explicit GyroPrimaryDataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, L3GD20H::PRIMARY_SET_ID) {}
  explicit GyroPrimaryDataset(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, L3GD20H::PRIMARY_SET_ID)) {}

  LocalPoolVariable<float> angVelocX{getSetSid().objectId, L3GD20H::ANG_VELOC_X, this};
  LocalPoolVariable<float> angVelocY{getSetSid().objectId, L3GD20H::ANG_VELOC_Y, this};
  LocalPoolVariable<float> angVelocZ{getSetSid().objectId, L3GD20H::ANG_VELOC_Z, this};
  LocalPoolVariable<float> temperature{getSetSid().objectId, L3GD20H::TEMPERATURE, this};
};
