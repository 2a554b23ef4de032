/*
 * Numbers the radio's commands and replies and lays out its housekeeping values as three datasets,
 * for reception, transmission and temperatures. A dataset is known by its owner's object id
 * together with a set id, and its variables name their pool entries by PoolIds. Code that builds a
 * dataset thus reaches the same entries whether it holds the owner's pool interface or just the
 * object id.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/objectmanager/ObjectId.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

namespace objects {
constexpr ObjectId SYRLINKS_HK_HANDLER = 0x445300A3;
}  // namespace objects

// The Syrlinks radio's housekeeping interface: command ids (which are also the action ids),
// reply ids and lengths, pool entries and the three datasets.
namespace syrlinks {

constexpr DeviceCommandId UNIT_COMMAND_5A5A = 1;
constexpr DeviceCommandId READ_RX_STATUS_REGISTERS = 2;
constexpr DeviceCommandId SET_TX_STATUS_00 = 3;
constexpr DeviceCommandId SET_TX_STATUS_01 = 4;
constexpr DeviceCommandId SET_TX_STATUS_02 = 5;
// The reply id of every acknowledge.
constexpr DeviceCommandId ACK_REPLY = 6;
constexpr DeviceCommandId READ_TX_STATUS = 7;
constexpr DeviceCommandId READ_TX_WAVEFORM = 8;
// The gain value is read in two halves, high byte and low byte, while the pool holds it as one
// 16-bit entry; the two temperatures are read in halves as well.
constexpr DeviceCommandId READ_TX_AGC_HIGH_BYTE = 9;
constexpr DeviceCommandId READ_TX_AGC_LOW_BYTE = 10;
constexpr DeviceCommandId WRITE_LCL_CONFIG_07 = 11;
constexpr DeviceCommandId READ_LCL_CONFIG = 12;
constexpr DeviceCommandId READ_TEMP_PA_HIGH_BYTE = 13;
constexpr DeviceCommandId READ_TEMP_PA_LOW_BYTE = 14;
constexpr DeviceCommandId READ_TEMP_BASEBAND_HIGH_BYTE = 15;
constexpr DeviceCommandId READ_TEMP_BASEBAND_LOW_BYTE = 16;
constexpr DeviceCommandId SET_TX_STATUS_0B = 17;
constexpr DeviceCommandId SET_TX_STATUS_07 = 18;
// Handled by the handler itself: nothing goes to the radio.
constexpr DeviceCommandId PRINTOUTS_ON = 20;
constexpr DeviceCommandId PRINTOUTS_OFF = 21;

// Lengths of the replies, told apart by their second character.
constexpr size_t ACK_REPLY_LEN = 12;
constexpr size_t RX_STATUS_REPLY_LEN = 49;
constexpr size_t READ_REPLY_LEN = 13;
// Follows the longest of the three lengths, 49 against 12 and 13; a longer reply added later has
// to be named here.
constexpr size_t MAX_REPLY_LEN = RX_STATUS_REPLY_LEN;

constexpr SetId RX_DATASET_ID = 1;
constexpr SetId TX_DATASET_ID = 2;
constexpr SetId TEMPERATURE_SET_ID = 3;

// The three datasets share these ids, so no value may be used twice. The numbers are explicit and
// leave out 9, 10 and 12, so inserting a name does not shift the others.
enum PoolIds : LocalPoolId {
  RX_STATUS = 0,
  RX_SENSITIVITY = 1,
  RX_FREQUENCY_SHIFT = 2,
  RX_IQ_POWER = 3,
  RX_AGC_VALUE = 4,
  RX_DEMOD_EB = 5,
  RX_DEMOD_N0 = 6,
  RX_DATA_RATE = 7,
  TX_STATUS = 8,
  TX_WAVEFORM = 11,
  TX_AGC_VALUE = 13,
  TEMP_POWER_AMPLIFIER = 14,
  TEMP_BASEBAND_BOARD = 15,
};

// The 8 is the number of variables below and has to grow with them.
class RxDataset : public StaticLocalDataSet<8> {
 public:
  explicit RxDataset(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, RX_DATASET_ID) {}
  // For code that knows the owner just by its object id: the Sid is made of that id and the set
  // id.
  explicit RxDataset(ObjectId owner) : StaticLocalDataSet(Sid(owner, RX_DATASET_ID)) {}

  // The base class is built before the members, so getSetSid() already gives the owner when each
  // variable takes its id and is tied to the set through this.
  LocalPoolVariable<uint8_t> rxStatus{getSetSid().objectId, RX_STATUS, this};
  LocalPoolVariable<uint32_t> rxSensitivity{getSetSid().objectId, RX_SENSITIVITY, this};
  LocalPoolVariable<uint32_t> rxFrequencyShift{getSetSid().objectId, RX_FREQUENCY_SHIFT, this};
  LocalPoolVariable<uint16_t> rxIqPower{getSetSid().objectId, RX_IQ_POWER, this};
  LocalPoolVariable<uint16_t> rxAgcValue{getSetSid().objectId, RX_AGC_VALUE, this};
  LocalPoolVariable<uint32_t> rxDemodEb{getSetSid().objectId, RX_DEMOD_EB, this};
  LocalPoolVariable<uint32_t> rxDemodN0{getSetSid().objectId, RX_DEMOD_N0, this};
  LocalPoolVariable<uint8_t> rxDataRate{getSetSid().objectId, RX_DATA_RATE, this};
};

class TxDataset : public StaticLocalDataSet<3> {
 public:
  explicit TxDataset(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, TX_DATASET_ID) {}
  explicit TxDataset(ObjectId owner) : StaticLocalDataSet(Sid(owner, TX_DATASET_ID)) {}

  LocalPoolVariable<uint8_t> txStatus{getSetSid().objectId, TX_STATUS, this};
  LocalPoolVariable<uint8_t> txWaveform{getSetSid().objectId, TX_WAVEFORM, this};
  LocalPoolVariable<uint16_t> txAgcValue{getSetSid().objectId, TX_AGC_VALUE, this};
};

class TemperatureSet : public StaticLocalDataSet<2> {
 public:
  explicit TemperatureSet(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, TEMPERATURE_SET_ID) {}
  explicit TemperatureSet(ObjectId owner) : StaticLocalDataSet(Sid(owner, TEMPERATURE_SET_ID)) {}

  LocalPoolVariable<float> temperaturePowerAmplifier{getSetSid().objectId, TEMP_POWER_AMPLIFIER,
                                                     this};
  LocalPoolVariable<float> temperatureBasebandBoard{getSetSid().objectId, TEMP_BASEBAND_BOARD,
                                                    this};
};

}  // namespace syrlinks
