/*
 * Lays out the P60 dock's housekeeping data and the events tied to its boot count and battery
 * mode. DockPool holds one PoolEntry per pool id and passes them to a LocalDataPool through
 * insertInto. CoreHkSet carries the output channels, boot count, battery state and dock
 * temperatures, and HkTableDataset carries the rest. Each id appears in exactly one of the sets.
 * The id, element type and length must agree between a set member and its pool entry, so all three
 * places change together when a value is added.
 */
#pragma once

#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "mission/power/powerDefinitions.h"

// The P60 dock's pool, datasets and table limits.
namespace P60Dock {

constexpr GomspaceTableSizes TABLE_SIZES{408, 187, 188, 412};
// Also fixes the span of the enable bytes: with one byte per output from 0x68 on, output 3 is at
// 0x6B, output 7 at 0x6F and the last, output 12, at 0x74.
constexpr uint8_t OUTPUTS = 13;
// Output enables in the configuration table, one byte per output.
constexpr uint16_t OUT_EN_ADDRESS = 0x68;
// The outputs that feed PDU2, which feeds the computer itself: "PDU2 VCC" and "PDU2 VBAT".
constexpr uint8_t COMPUTER_FEEDS[] = {3, 7};
// Length of both device vectors, so a type and a status with the same index belong together.
constexpr uint8_t DEVICES = 8;

// Follows the PDU sets 1 to 4; the ACU goes on with 7 and 8.
constexpr SetId CORE_HK_SET_ID = 5;
constexpr SetId HK_TABLE_SET_ID = 6;

// Ids 21 and 22 are not used.
enum PoolIds : LocalPoolId {
  CURRENTS = 0,
  VOLTAGES = 1,
  OUT_ENABLES = 2,
  TEMPERATURE_1 = 3,
  TEMPERATURE_2 = 4,
  BOOT_CAUSE = 5,
  BOOT_CNT = 6,
  UPTIME = 7,
  RESETCAUSE = 8,
  BATT_MODE = 9,
  HEATER_ON = 10,
  CONV_5V_ENABLE_STATUS = 11,
  LATCHUPS = 12,
  DOCK_VBAT = 13,
  DOCK_VCC_CURRENT = 14,
  BATTERY_CURRENT = 15,
  BATTERY_VOLTAGE = 16,
  BATTERY_TEMPERATURE_1 = 17,
  BATTERY_TEMPERATURE_2 = 18,
  DEVICE_TYPES = 19,
  DEVICE_STATUSES = 20,
  // Numbering resumes here after the gap, so an id cannot be turned into a position by counting
  // enumerators.
  DEARM_STATUS = 23,
  // The watchdog ids come in two groups with the same channel order: counters from 24 to 28, then
  // what is left from 29 to 33.
  WDT_CNT_GND = 24,
  WDT_CNT_I2C = 25,
  WDT_CNT_CAN = 26,
  WDT_CNT_CSP_1 = 27,
  WDT_CNT_CSP_2 = 28,
  WDT_GND_LEFT = 29,
  WDT_I2C_LEFT = 30,
  WDT_CAN_LEFT = 31,
  WDT_CSP_LEFT_1 = 32,
  WDT_CSP_LEFT_2 = 33,
  BATT_CHARGE_CURRENT = 34,
  BATT_DISCHARGE_CURRENT = 35,
  ANT6_DEPL = 36,
  AR6_DEPL = 37,
};
// Ids 0 to 20 give 21 entries and 23 to 37 give 15, together 36. The highest id is 37, so this
// count is no upper bound for ids and must not size an array indexed by them.
constexpr uint8_t POOL_ENTRIES = 36;

// Holds nine variables, fewer than the template argument 16. Members are initialised in
// declaration order, each receiving the set's this pointer, so moving a line changes the order in
// which they reach the set.
class CoreHkSet : public StaticLocalDataSet<16> {
 public:
  explicit CoreHkSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, CORE_HK_SET_ID) {}
  LocalPoolVector<int16_t, OUTPUTS> currents{getSetSid().objectId, CURRENTS, this};
  LocalPoolVector<uint16_t, OUTPUTS> voltages{getSetSid().objectId, VOLTAGES, this};
  LocalPoolVector<uint8_t, OUTPUTS> outEnables{getSetSid().objectId, OUT_ENABLES, this};
  LocalPoolVariable<uint32_t> bootcount{getSetSid().objectId, BOOT_CNT, this};
  LocalPoolVariable<uint8_t> battMode{getSetSid().objectId, BATT_MODE, this};
  // Signed, unlike the battery voltage below, so the current can take either sign.
  LocalPoolVariable<int16_t> battCurrent{getSetSid().objectId, BATTERY_CURRENT, this};
  LocalPoolVariable<uint16_t> battVoltage{getSetSid().objectId, BATTERY_VOLTAGE, this};
  // The two dock temperatures are floats, while the battery temperatures in HkTableDataset are
  // int16_t. Code that handles both must not assume one type or scale.
  LocalPoolVariable<float> temperature1{getSetSid().objectId, TEMPERATURE_1, this};
  LocalPoolVariable<float> temperature2{getSetSid().objectId, TEMPERATURE_2, this};
};

// Carries the 27 ids that CoreHkSet does not, which completes the 36 entries.
class HkTableDataset : public StaticLocalDataSet<32> {
 public:
  explicit HkTableDataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, HK_TABLE_SET_ID) {}
  LocalPoolVector<uint16_t, OUTPUTS> latchups{getSetSid().objectId, LATCHUPS, this};
  LocalPoolVariable<uint32_t> bootcause{getSetSid().objectId, BOOT_CAUSE, this};
  LocalPoolVariable<uint32_t> uptime{getSetSid().objectId, UPTIME, this};
  LocalPoolVariable<uint16_t> resetcause{getSetSid().objectId, RESETCAUSE, this};
  LocalPoolVariable<uint8_t> heaterOn{getSetSid().objectId, HEATER_ON, this};
  LocalPoolVariable<uint8_t> conv5VEnable{getSetSid().objectId, CONV_5V_ENABLE_STATUS, this};
  LocalPoolVariable<uint16_t> dockVbat{getSetSid().objectId, DOCK_VBAT, this};
  LocalPoolVariable<int16_t> dockVccCurrent{getSetSid().objectId, DOCK_VCC_CURRENT, this};
  LocalPoolVariable<int16_t> battTemperature1{getSetSid().objectId, BATTERY_TEMPERATURE_1, this};
  LocalPoolVariable<int16_t> battTemperature2{getSetSid().objectId, BATTERY_TEMPERATURE_2, this};
  LocalPoolVariable<uint8_t> dearmStatus{getSetSid().objectId, DEARM_STATUS, this};
  LocalPoolVariable<uint32_t> wdtCntGnd{getSetSid().objectId, WDT_CNT_GND, this};
  LocalPoolVariable<uint32_t> wdtCntI2c{getSetSid().objectId, WDT_CNT_I2C, this};
  LocalPoolVariable<uint32_t> wdtCntCan{getSetSid().objectId, WDT_CNT_CAN, this};
  LocalPoolVariable<uint32_t> wdtCntCsp1{getSetSid().objectId, WDT_CNT_CSP_1, this};
  LocalPoolVariable<uint32_t> wdtCntCsp2{getSetSid().objectId, WDT_CNT_CSP_2, this};
  LocalPoolVariable<uint32_t> wdtGndLeft{getSetSid().objectId, WDT_GND_LEFT, this};
  LocalPoolVariable<uint32_t> wdtI2cLeft{getSetSid().objectId, WDT_I2C_LEFT, this};
  LocalPoolVariable<uint32_t> wdtCanLeft{getSetSid().objectId, WDT_CAN_LEFT, this};
  // The two CSP values are single bytes, whereas the ground, I2C and CAN values above are 32 bits
  // wide.
  LocalPoolVariable<uint8_t> wdtCspLeft1{getSetSid().objectId, WDT_CSP_LEFT_1, this};
  LocalPoolVariable<uint8_t> wdtCspLeft2{getSetSid().objectId, WDT_CSP_LEFT_2, this};
  // Separate from battCurrent in CoreHkSet: three pool ids describe battery current, and each has
  // its own entry.
  LocalPoolVariable<int16_t> battChargeCurrent{getSetSid().objectId, BATT_CHARGE_CURRENT, this};
  LocalPoolVariable<int16_t> battDischargeCurrent{getSetSid().objectId, BATT_DISCHARGE_CURRENT,
                                                  this};
  LocalPoolVariable<int8_t> ant6Depl{getSetSid().objectId, ANT6_DEPL, this};
  LocalPoolVariable<int8_t> ar6Depl{getSetSid().objectId, AR6_DEPL, this};
  LocalPoolVector<uint8_t, DEVICES> deviceTypes{getSetSid().objectId, DEVICE_TYPES, this};
  LocalPoolVector<uint8_t, DEVICES> deviceStatuses{getSetSid().objectId, DEVICE_STATUSES, this};
};

// The 36 pool entries, all 0 and invalid, held by the handler.
class DockPool {
 public:
  void insertInto(LocalDataPool& pool);

 private:
  // The argument of each entry is its element count, so the per-output entries take OUTPUTS and
  // the scalars take 1.
  PoolEntry<int16_t> currents = PoolEntry<int16_t>(OUTPUTS);
  PoolEntry<uint16_t> voltages = PoolEntry<uint16_t>(OUTPUTS);
  PoolEntry<uint8_t> outEnables = PoolEntry<uint8_t>(OUTPUTS);
  // One entry per id, TEMPERATURE_1 and TEMPERATURE_2, not one entry of two elements, because the
  // set reads them as two separate variables.
  PoolEntry<float> temperature[2] = {PoolEntry<float>(1), PoolEntry<float>(1)};
  PoolEntry<uint32_t> bootcause = PoolEntry<uint32_t>(1);
  PoolEntry<uint32_t> bootcount = PoolEntry<uint32_t>(1);
  PoolEntry<uint32_t> uptime = PoolEntry<uint32_t>(1);
  PoolEntry<uint16_t> resetcause = PoolEntry<uint16_t>(1);
  PoolEntry<uint8_t> battMode = PoolEntry<uint8_t>(1);
  PoolEntry<uint8_t> heaterOn = PoolEntry<uint8_t>(1);
  PoolEntry<uint8_t> conv5VEnable = PoolEntry<uint8_t>(1);
  PoolEntry<uint16_t> latchups = PoolEntry<uint16_t>(OUTPUTS);
  PoolEntry<uint16_t> dockVbat = PoolEntry<uint16_t>(1);
  PoolEntry<int16_t> dockVccCurrent = PoolEntry<int16_t>(1);
  PoolEntry<int16_t> battCurrent = PoolEntry<int16_t>(1);
  PoolEntry<uint16_t> battVoltage = PoolEntry<uint16_t>(1);
  PoolEntry<int16_t> battTemperature[2] = {PoolEntry<int16_t>(1), PoolEntry<int16_t>(1)};
  PoolEntry<uint8_t> deviceTypes = PoolEntry<uint8_t>(DEVICES);
  PoolEntry<uint8_t> deviceStatuses = PoolEntry<uint8_t>(DEVICES);
  PoolEntry<uint8_t> dearmStatus = PoolEntry<uint8_t>(1);
  // Room for the eight 32-bit watchdog values: five counters (ids 24 to 28) and the ground, I2C
  // and CAN values left (ids 29 to 31).
  PoolEntry<uint32_t> wdt[8] = {PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1),
                                PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1),
                                PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1),
                                PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1)};
  // Kept out of the array above because ids 32 and 33 are uint8_t, and a PoolEntry has one element
  // type.
  PoolEntry<uint8_t> wdtCspLeft[2] = {PoolEntry<uint8_t>(1), PoolEntry<uint8_t>(1)};
  PoolEntry<int16_t> battChargeCurrent = PoolEntry<int16_t>(1);
  PoolEntry<int16_t> battDischargeCurrent = PoolEntry<int16_t>(1);
  PoolEntry<int8_t> ant6Depl = PoolEntry<int8_t>(1);
  PoolEntry<int8_t> ar6Depl = PoolEntry<int8_t>(1);
};

}  // namespace P60Dock

namespace eventSubsystem {
// Shared by the three events in p60Events, which differ only in their second argument, 0 to 2, and
// in severity. That number has to stay unique within the subsystem. p60Events::BATT_MODE is an
// event and P60Dock::BATT_MODE a pool id; only the namespace tells them apart.
constexpr uint8_t P60_DOCK_HANDLER = 132;
}  // namespace eventSubsystem

namespace p60Events {
// Parameter 1 the dock's boot count; raised for the first table after start-up.
constexpr Event P60_BOOT_COUNT = event::makeEvent(eventSubsystem::P60_DOCK_HANDLER, 0,
                                                  SEVERITY_INFO);
// Parameter 1 the battery mode; raised for the first table after start-up.
constexpr Event BATT_MODE = event::makeEvent(eventSubsystem::P60_DOCK_HANDLER, 1, SEVERITY_INFO);
// Parameters: previous and new battery mode.
constexpr Event BATT_MODE_CHANGED =
    event::makeEvent(eventSubsystem::P60_DOCK_HANDLER, 2, SEVERITY_MEDIUM);
}  // namespace p60Events
