/*
 * Keeps two numberings for the battery's commands: the id by which a command is requested, and the
 * code byte that opens the message to the pack. The reply lengths count the whole reply, including
 * the two bytes in front of the payload. The two datasets match the payloads of the housekeeping
 * and configuration replies in size. Both draw on one pool, so their pool ids share a single
 * numbering and must not overlap.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The GomSpace BPX battery pack on I2C: its commands, reply lengths, pool ids and datasets.
namespace bpxBat {

// Separate from the code byte that is sent: READ_HK is 0, while its code PORT_GET_HK is 0x09.
constexpr DeviceCommandId READ_HK = 0;
constexpr DeviceCommandId PING = 1;
constexpr DeviceCommandId REBOOT = 2;
constexpr DeviceCommandId RESET_COUNTERS = 3;
constexpr DeviceCommandId CONFIG_CMD = 4;
constexpr DeviceCommandId READ_CONFIG = 5;
// Built and understood, but left out of the maps, so the base refuses them.
constexpr DeviceCommandId WRITE_CONFIG = 6;
constexpr DeviceCommandId MAN_HEAT_ON = 10;
constexpr DeviceCommandId MAN_HEAT_OFF = 11;

// The pack's command codes, the first byte of every command.
constexpr uint8_t PORT_PING = 0x01;
constexpr uint8_t PORT_REBOOT = 0x04;
constexpr uint8_t PORT_GET_HK = 0x09;
constexpr uint8_t PORT_RESET_COUNTERS = 0x0F;
constexpr uint8_t PORT_CONFIG_CMD = 0x11;
constexpr uint8_t PORT_CONFIG_GET = 0x12;
constexpr uint8_t PORT_CONFIG_SET = 0x13;
constexpr uint8_t PORT_MAN_HEAT_ON = 0x14;
constexpr uint8_t PORT_MAN_HEAT_OFF = 0x15;

constexpr uint8_t DEFAULT_PING_BYTE = 7;

// Two leading bytes, eight 16-bit values (16 bytes), the 32-bit reboot counter (4) and the boot
// cause (1) make 23.
constexpr size_t READ_HK_REPLY_LEN = 23;
constexpr size_t PING_REPLY_LEN = 3;
// Equal to DATA_START, as such a reply ends right after the error byte.
constexpr size_t EMPTY_REPLY_LEN = 2;
// Two leading bytes plus the heater mode and the two limits, one byte each.
constexpr size_t READ_CONFIG_REPLY_LEN = 5;
constexpr size_t MAN_HEAT_REPLY_LEN = 3;
constexpr size_t MAX_COMMAND_LEN = 5;
// Byte 1 of every reply: the pack's error code.
constexpr size_t ERROR_BYTE = 1;
constexpr size_t DATA_START = 2;

constexpr uint32_t TRANSITION_TIMEOUT_MS = 10000;

// Ids 0 to 9 belong to the housekeeping set and 10 to 12 to the configuration set.
enum PoolIds : LocalPoolId {
  CHARGE_CURRENT = 0,
  DISCHARGE_CURRENT = 1,
  HEATER_CURRENT = 2,
  BATT_VOLTAGE = 3,
  BATT_TEMP_1 = 4,
  BATT_TEMP_2 = 5,
  BATT_TEMP_3 = 6,
  BATT_TEMP_4 = 7,
  REBOOT_COUNTER = 8,
  BOOTCAUSE = 9,
  BATTERY_HEATER_MODE = 10,
  BATTHEAT_LOW_LIMIT = 11,
  BATTHEAT_HIGH_LIMIT = 12,
};

constexpr SetId HK_SET_ID = 0;
// The dock's core set also has id 5. The two stay distinct because a Sid combines the set id with
// the owner's object id.
constexpr SetId CFG_SET_ID = 5;
constexpr float HK_COLLECTION_INTERVAL_S = 30.0f;

}  // namespace bpxBat

// The template argument equals the ten variables declared here, so raise it when adding one.
class BpxBatteryHk : public StaticLocalDataSet<10> {
 public:
  explicit BpxBatteryHk(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, bpxBat::HK_SET_ID) {}
  // Builds the same Sid from an object id alone, for code that has no pointer to the owner.
  explicit BpxBatteryHk(ObjectId owner) : StaticLocalDataSet(Sid(owner, bpxBat::HK_SET_ID)) {}

  LocalPoolVariable<uint16_t> chargeCurrent{getSetSid().objectId, bpxBat::CHARGE_CURRENT, this};
  LocalPoolVariable<uint16_t> dischargeCurrent{getSetSid().objectId, bpxBat::DISCHARGE_CURRENT,
                                               this};
  LocalPoolVariable<uint16_t> heaterCurrent{getSetSid().objectId, bpxBat::HEATER_CURRENT, this};
  LocalPoolVariable<uint16_t> battVoltage{getSetSid().objectId, bpxBat::BATT_VOLTAGE, this};
  LocalPoolVariable<int16_t> battTemp1{getSetSid().objectId, bpxBat::BATT_TEMP_1, this};
  LocalPoolVariable<int16_t> battTemp2{getSetSid().objectId, bpxBat::BATT_TEMP_2, this};
  LocalPoolVariable<int16_t> battTemp3{getSetSid().objectId, bpxBat::BATT_TEMP_3, this};
  LocalPoolVariable<int16_t> battTemp4{getSetSid().objectId, bpxBat::BATT_TEMP_4, this};
  LocalPoolVariable<uint32_t> rebootCounter{getSetSid().objectId, bpxBat::REBOOT_COUNTER, this};
  LocalPoolVariable<uint8_t> bootcause{getSetSid().objectId, bpxBat::BOOTCAUSE, this};
};

class BpxBatteryCfg : public StaticLocalDataSet<3> {
 public:
  explicit BpxBatteryCfg(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, bpxBat::CFG_SET_ID) {}
  explicit BpxBatteryCfg(ObjectId owner) : StaticLocalDataSet(Sid(owner, bpxBat::CFG_SET_ID)) {}

  LocalPoolVariable<uint8_t> battheatermode{getSetSid().objectId, bpxBat::BATTERY_HEATER_MODE,
                                            this};
  // Both limits are signed bytes, so they can be negative and span -128 to 127.
  LocalPoolVariable<int8_t> battheatLow{getSetSid().objectId, bpxBat::BATTHEAT_LOW_LIMIT, this};
  LocalPoolVariable<int8_t> battheatHigh{getSetSid().objectId, bpxBat::BATTHEAT_HIGH_LIMIT, this};
};
