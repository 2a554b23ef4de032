#pragma once

#include <array>
#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The payload PCDU: its ADC commands, states, events and the ADC dataset.
namespace plpcdu {

constexpr DeviceCommandId ADC_READ_CHANNELS = 0;
constexpr DeviceCommandId ADC_SETUP = 1;
constexpr DeviceCommandId ADC_READ_TEMPERATURE = 2;
constexpr DeviceCommandId ADC_READ_CHANNELS_AND_TEMPERATURE = 3;

// Setup register write: the converter times its conversions from the clocked bytes.
constexpr uint8_t SETUP_BYTE = 0x78;
constexpr uint8_t LAST_CHANNEL = 11;
constexpr size_t NUM_CHANNELS = 12;
constexpr size_t READ_CHANNELS_LENGTH = 25;
constexpr size_t READ_TEMPERATURE_LENGTH = 25;
constexpr size_t READ_CHANNELS_AND_TEMPERATURE_LENGTH = 50;
constexpr size_t COMMAND_BUFFER_SIZE = 64;
// The temperature count: after the 0x87 byte, the last two bytes of the 24 that follow.
constexpr size_t TEMPERATURE_OFFSET_TEMP_ONLY = 23;
constexpr size_t TEMPERATURE_OFFSET_WITH_CHANNELS = 48;
// First parts of the two-part transfers.
constexpr size_t FIRST_CHUNK_TEMPERATURE = 1;
constexpr size_t FIRST_CHUNK_CHANNELS_AND_TEMPERATURE = 26;

enum PlPcduState : uint8_t { PL_PCDU_OFF = 0, PL_PCDU_POWERED = 1, PL_PCDU_SSR_ON = 3 };

enum PlPcduAdcState : uint32_t {
  ADC_OFF = 0,
  ADC_WAIT_SSR = 1,
  ADC_SET_UP = 2,
  ADC_READING = 3,
};

// Submode bits of MODE_NORMAL, one per switch.
enum NormalSubmodeBits : uint8_t {
  SOLID_STATE_RELAYS_ADC_ON = 0,
  DRO_ON = 1,
  X8_ON = 2,
  TX_ON = 3,
  MPA_ON = 4,
  HPA_ON = 5
};
constexpr uint8_t bit(NormalSubmodeBits b) { return static_cast<uint8_t>(1u << b); }

// Indices of the processed values.
enum ProcessedIndex : uint8_t {
  U_CHANNEL_0 = 0,
  U_NEG_V_FB = 1,
  I_HPA = 2,
  U_HPA_DIV_6 = 3,
  I_MPA = 4,
  U_MPA_DIV_6 = 5,
  I_TX = 6,
  U_TX_DIV_6 = 7,
  I_X8 = 8,
  U_X8_DIV_6 = 9,
  I_DRO = 10,
  U_DRO_DIV_6 = 11,
};

// The 12 processed values (V and mA) of the raw counts.
std::array<float, NUM_CHANNELS> processAdcCounts(const std::array<uint16_t, NUM_CHANNELS>& raw);

// The 12 counts of a reply to ADC_READ_CHANNELS or ADC_READ_CHANNELS_AND_TEMPERATURE (bytes
// 1 + 2i and 2 + 2i); with a temperature (bytes 48-49) it is written too. Nothing is written
// when the reply is shorter than its command.
ReturnCode decodeChannels(const uint8_t* reply, size_t length, bool withTemperature,
                          std::array<uint16_t, NUM_CHANNELS>& counts, float& temperature);
// The temperature of the two bytes at `at` (high byte masked to 12 bits).
float decodeTemperature(const uint8_t* at);

constexpr uint8_t EVENT_SUBSYSTEM_ID = 127;
constexpr Event TRANSITION_BACK_TO_OFF = event::makeEvent(EVENT_SUBSYSTEM_ID, 0, SEVERITY_MEDIUM);
constexpr Event NEG_V_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 1, SEVERITY_MEDIUM);
constexpr Event U_DRO_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 2, SEVERITY_MEDIUM);
constexpr Event I_DRO_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 3, SEVERITY_MEDIUM);
constexpr Event U_X8_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 4, SEVERITY_MEDIUM);
constexpr Event I_X8_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 5, SEVERITY_MEDIUM);
constexpr Event U_TX_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 6, SEVERITY_MEDIUM);
constexpr Event I_TX_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 7, SEVERITY_MEDIUM);
constexpr Event U_MPA_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 8, SEVERITY_MEDIUM);
constexpr Event I_MPA_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 9, SEVERITY_MEDIUM);
constexpr Event U_HPA_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 10, SEVERITY_MEDIUM);
constexpr Event I_HPA_OUT_OF_BOUNDS = event::makeEvent(EVENT_SUBSYSTEM_ID, 11, SEVERITY_MEDIUM);

enum PoolIds : LocalPoolId { CHANNEL_VEC = 0, PROCESSED_VEC = 1, TEMP = 2 };
constexpr SetId ADC_SET_ID = 0;

class PlPcduAdcSet : public StaticLocalDataSet<13> {
 public:
  explicit PlPcduAdcSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, ADC_SET_ID) {}
  explicit PlPcduAdcSet(ObjectId owner) : StaticLocalDataSet(Sid(owner, ADC_SET_ID)) {}
  LocalPoolVector<uint16_t, NUM_CHANNELS> channels{getSetSid().objectId, CHANNEL_VEC, this};
  LocalPoolVector<float, NUM_CHANNELS> processed{getSetSid().objectId, PROCESSED_VEC, this};
  LocalPoolVariable<float> tempC{getSetSid().objectId, TEMP, this};
};

}  // namespace plpcdu
