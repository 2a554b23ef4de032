#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "hal/linux/gpio/GpioIF.h"

// The radiation sensor: a RADFET read through a MAX1227. Its commands, their bytes and the
// dataset of its readings.
namespace RAD_SENSOR {

constexpr DeviceCommandId WRITE_SETUP = 1;
constexpr DeviceCommandId START_CONVERSIONS = 2;
constexpr DeviceCommandId READ_CONVERSIONS = 3;
constexpr DeviceCommandId ENABLE_DEBUG_OUTPUT = 4;
constexpr DeviceCommandId DISABLE_DEBUG_OUTPUT = 5;

constexpr uint8_t SETUP_BYTE = 0x68;
constexpr uint8_t RESET_FIFO_BYTE = 0x18;
// Conversion byte: the temperature, then channels 0 to 7, into the result FIFO.
constexpr uint8_t CONVERSION_BYTE = 0xB9;
// The read clocks the nine results out; the bytes sent are no commands.
constexpr uint8_t READ_FILL_BYTE = 0xFF;
constexpr size_t READ_SIZE = 18;
constexpr size_t MAX_CMD_SIZE = 18;

// The RADFET's enable line, high while the conversions run.
constexpr GpioId ENABLE_RADFET = 62;

constexpr SetId RAD_SENSOR_DATA_SET_ID = 3;
enum PoolIds : LocalPoolId {
  TEMPERATURE_C = 0,
  AIN0 = 1,
  AIN1 = 2,
  AIN4 = 3,
  AIN5 = 4,
  AIN6 = 5,
  AIN7 = 6,
};
constexpr float PERIODIC_INTERVAL_S = 20.0f;

class RadSensorDataset : public StaticLocalDataSet<7> {
 public:
  explicit RadSensorDataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, RAD_SENSOR_DATA_SET_ID) {}
  explicit RadSensorDataset(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, RAD_SENSOR_DATA_SET_ID)) {}

  LocalPoolVariable<float> temperatureCelcius{getSetSid().objectId, TEMPERATURE_C, this};
  LocalPoolVariable<uint16_t> ain0{getSetSid().objectId, AIN0, this};
  LocalPoolVariable<uint16_t> ain1{getSetSid().objectId, AIN1, this};
  LocalPoolVariable<uint16_t> ain4{getSetSid().objectId, AIN4, this};
  LocalPoolVariable<uint16_t> ain5{getSetSid().objectId, AIN5, this};
  LocalPoolVariable<uint16_t> ain6{getSetSid().objectId, AIN6, this};
  LocalPoolVariable<uint16_t> ain7{getSetSid().objectId, AIN7, this};
};

}  // namespace RAD_SENSOR
