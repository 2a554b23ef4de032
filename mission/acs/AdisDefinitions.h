#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The ADIS16505 / ADIS16507 inertial sensor on the main SPI bus: commands, registers, pool ids,
// datasets and conversions shared by the handler, its tests and its model. Every exchange is a
// sequence of 16-bit words, most significant byte first; a read word's answer comes with the next
// word.
namespace ADIS1650X {

enum class AdisType : uint32_t { ADIS16505 = 0, ADIS16507 = 1 };

// A built-in command while the wait of the previous one runs (the action interface's "busy").
static constexpr ReturnCode COMMAND_WAIT_RUNNING = makeReturnCode(ifid::HAS_ACTIONS_IF, 0x01);

static constexpr DeviceCommandId READ_SENSOR_DATA = 0;
static constexpr DeviceCommandId READ_OUT_CONFIG = 1;
static constexpr DeviceCommandId SELF_TEST_SENSORS = 2;
static constexpr DeviceCommandId SELF_TEST_MEMORY = 3;
static constexpr DeviceCommandId UPDATE_NV_CONFIGURATION = 4;
static constexpr DeviceCommandId RESET_SENSOR_CONFIGURATION = 30;
static constexpr DeviceCommandId SW_RESET = 31;
static constexpr DeviceCommandId PRINT_CURRENT_CONFIGURATION = 32;

// Registers (byte addresses of the low byte).
static constexpr uint8_t DIAG_STAT_REG = 0x02;
static constexpr uint8_t FILT_CTRL_REG = 0x5C;
static constexpr uint8_t MSC_CTRL_REG = 0x60;
static constexpr uint8_t DEC_RATE_REG = 0x64;
static constexpr uint8_t GLOB_CMD = 0x68;
static constexpr uint8_t PROD_ID_REG = 0x72;
static constexpr uint8_t WRITE_MASK = 0x80;
static constexpr uint8_t BURST_READ_ENABLE = 0x68;

// GLOB_CMD functions and how long the sensor is busy with each.
static constexpr uint16_t GLOB_CMD_FACTORY_CALIBRATION = 0x0002;
static constexpr uint16_t GLOB_CMD_SENSOR_SELF_TEST = 0x0004;
static constexpr uint16_t GLOB_CMD_FLASH_UPDATE = 0x0008;
static constexpr uint16_t GLOB_CMD_FLASH_TEST = 0x0010;
static constexpr uint16_t GLOB_CMD_SOFTWARE_RESET = 0x0080;
static constexpr uint32_t SELF_TEST_DELAY_MS = 24;
static constexpr uint32_t FLASH_TEST_DELAY_MS = 30;
static constexpr uint32_t FLASH_UPDATE_DELAY_MS = 70;
static constexpr uint32_t FACTORY_CALIBRATION_DELAY_MS = 136;
static constexpr uint32_t SW_RESET_DELAY_MS = 255;
static constexpr uint32_t START_UP_TIME_MS = 310;

static constexpr uint16_t PROD_ID_16505 = 16505;
static constexpr uint16_t PROD_ID_16507 = 16507;

// MSC_CTRL bits of the burst format.
static constexpr uint16_t BURST_SEL_BIT = 1 << 8;
static constexpr uint16_t BURST_32_BIT = 1 << 9;

static constexpr size_t BURST_LENGTH = 22;
static constexpr size_t CONFIG_READ_LENGTH = 12;
static constexpr size_t GLOB_CMD_LENGTH = 4;
static constexpr size_t MAX_COMMAND_LENGTH = BURST_LENGTH;
static constexpr uint32_t TRANSITION_TIMEOUT_MS = 6000;
// The pause between the words of a register command.
static constexpr uint32_t WORD_GAP_US = 16;

// Conversions: rates and accelerations in single precision, the temperature in double.
inline double rateDegPerS(int16_t raw) {
  return static_cast<double>(static_cast<float>(raw) / 32767.0f * 125.0f);
}
inline double accelerationMs2(int16_t raw, float scale) {
  return static_cast<double>(static_cast<float>(raw) / 32767.0f * scale);
}
inline float temperatureC(int16_t raw) { return static_cast<float>(raw * 0.1); }
// The burst checksum: bytes 2 to 19 as unsigned bytes, modulo 65536.
uint16_t burstChecksum(const uint8_t* burst);

static constexpr SetId PRIMARY_SET_ID = 0;
static constexpr SetId CONFIG_SET_ID = 1;

enum PoolIds : LocalPoolId {
  ANG_VELOC_X = 0,
  ANG_VELOC_Y = 1,
  ANG_VELOC_Z = 2,
  ACCELERATION_X = 3,
  ACCELERATION_Y = 4,
  ACCELERATION_Z = 5,
  TEMPERATURE = 6,
  DIAG_STAT_REGISTER = 7,
  FILTER_SETTINGS = 8,
  MSC_CTRL_REGISTER = 9,
  DEC_RATE_REGISTER = 10,
};

}  // namespace ADIS1650X

class AdisGyroPrimaryDataset : public StaticLocalDataSet<8> {
 public:
  explicit AdisGyroPrimaryDataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, ADIS1650X::PRIMARY_SET_ID) {}
  explicit AdisGyroPrimaryDataset(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, ADIS1650X::PRIMARY_SET_ID)), access(AccessMode::READ_ONLY) {}

 private:
  AccessMode access = AccessMode::READ_WRITE;
  ObjectId id() const { return getSetSid().objectId; }

 public:
  LocalPoolVariable<double> angVelocX{id(), ADIS1650X::ANG_VELOC_X, this, access};
  LocalPoolVariable<double> angVelocY{id(), ADIS1650X::ANG_VELOC_Y, this, access};
  LocalPoolVariable<double> angVelocZ{id(), ADIS1650X::ANG_VELOC_Z, this, access};
  LocalPoolVariable<double> accelX{id(), ADIS1650X::ACCELERATION_X, this, access};
  LocalPoolVariable<double> accelY{id(), ADIS1650X::ACCELERATION_Y, this, access};
  LocalPoolVariable<double> accelZ{id(), ADIS1650X::ACCELERATION_Z, this, access};
  LocalPoolVariable<float> temperature{id(), ADIS1650X::TEMPERATURE, this, access};
};

class AdisGyroConfigDataset : public StaticLocalDataSet<5> {
 public:
  explicit AdisGyroConfigDataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, ADIS1650X::CONFIG_SET_ID) {}
  explicit AdisGyroConfigDataset(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, ADIS1650X::CONFIG_SET_ID)), access(AccessMode::READ_ONLY) {}

 private:
  AccessMode access = AccessMode::READ_WRITE;
  ObjectId id() const { return getSetSid().objectId; }

 public:
  LocalPoolVariable<uint16_t> diagStatReg{id(), ADIS1650X::DIAG_STAT_REGISTER, this, access};
  LocalPoolVariable<uint8_t> filterSetting{id(), ADIS1650X::FILTER_SETTINGS, this, access};
  LocalPoolVariable<uint16_t> mscCtrlReg{id(), ADIS1650X::MSC_CTRL_REGISTER, this, access};
  LocalPoolVariable<uint16_t> decRateReg{id(), ADIS1650X::DEC_RATE_REGISTER, this, access};
};
