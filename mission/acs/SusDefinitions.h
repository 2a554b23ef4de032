#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// One sun sensor's MAX1227: its commands, their bytes, and the dataset of its readings.
namespace SUS {

constexpr DeviceCommandId SUS_SETUP = 1;
constexpr DeviceCommandId SUS_CONVERT_ALL = 2;
constexpr DeviceCommandId SUS_FETCH_RESULTS = 3;
constexpr DeviceCommandId SUS_EXTERNAL_CHANNELS = 4;
constexpr DeviceCommandId SUS_EXTERNAL_TEMPERATURE = 5;

// Setup register: the converter times its own conversions once a conversion byte starts them.
constexpr uint8_t SETUP_BYTE = 0x68;
// Reset register, FIFO only: precedes every conversion request.
constexpr uint8_t RESET_FIFO_BYTE = 0x18;
// Conversion byte: the temperature, then channels 0 to 5, into the result FIFO.
constexpr uint8_t CONVERT_ALL_BYTE = 0xA9;

constexpr uint8_t CHANNELS = 6;
// The last channel of the externally clocked conversion list.
constexpr uint8_t LAST_CHANNEL = CHANNELS - 1;
constexpr size_t SETUP_LEN = 1;
constexpr size_t CONVERT_ALL_LEN = 2;
// Temperature and six channels, two bytes each.
constexpr size_t FETCH_RESULTS_LEN = 2 + 2 * CHANNELS;
constexpr size_t EXTERNAL_CHANNELS_LEN = 13;
constexpr size_t EXTERNAL_TEMPERATURE_LEN = 25;
constexpr size_t MAX_CMD_SIZE = 32;

constexpr SetId SUS_DATA_SET_ID = 3;
enum PoolIds : LocalPoolId { TEMPERATURE_C = 0, CHANNEL_VEC = 1 };
constexpr float DIAGNOSTIC_INTERVAL_S = 5.0f;

class SusDataset : public StaticLocalDataSet<7> {
 public:
  explicit SusDataset(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, SUS_DATA_SET_ID) {}
  explicit SusDataset(ObjectId owner) : StaticLocalDataSet(Sid(owner, SUS_DATA_SET_ID)) {}

  LocalPoolVariable<float> temperatureCelcius{getSetSid().objectId, TEMPERATURE_C, this};
  LocalPoolVector<uint16_t, CHANNELS> channels{getSetSid().objectId, CHANNEL_VEC, this};
};

}  // namespace SUS
