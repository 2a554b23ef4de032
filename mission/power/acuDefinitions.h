/*
 * Lays out the ACU's housekeeping data: which values exist, under which pool id, with which
 * element type and length, and in which dataset they appear. AcuPool holds one PoolEntry per id
 * and passes them to a LocalDataPool through insertInto. CoreHk and AuxHk reach the same values
 * through the owner's object id and the pool id. Each id belongs to exactly one of the two sets. A
 * pool entry and the set member with the same id agree in type and length, so a change to one
 * needs the same change in the other.
 */
#pragma once

#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "mission/power/powerDefinitions.h"

// The ACU's pool, datasets and table limits.
namespace ACU {

// maxHkAddress is the address of the last row (wdt_gnd_left), not its last byte.
constexpr GomspaceTableSizes TABLE_SIZES{26, 120, 124, 27};
// Sizes the per-input vectors in both sets and their pool entries together, so the two sides
// cannot drift apart.
constexpr uint8_t INPUTS = 6;
constexpr uint8_t DEVICES = 8;

// The ids follow those of the PDUs (1 to 4) and the dock (5 and 6), so no set id repeats among
// these four units.
constexpr SetId CORE_HK_SET_ID = 7;
constexpr SetId AUX_HK_SET_ID = 8;

// The numbers are keys, neither table addresses nor the order inside a set: MPPT_MODE is 5 but
// comes first in CoreHk.
enum PoolIds : LocalPoolId {
  CURRENT_IN_CHANNELS = 0,
  VOLTAGE_IN_CHANNELS = 1,
  VCC = 2,
  VBAT = 3,
  TEMPERATURES = 4,
  MPPT_MODE = 5,
  VBOOST_IN_CHANNELS = 6,
  POWER_IN_CHANNELS = 7,
  DAC_ENABLES = 8,
  DAC_RAW_CHANNELS = 9,
  BOOTCAUSE = 10,
  BOOTCNT = 11,
  UPTIME = 12,
  RESET_CAUSE = 13,
  MPPT_TIME = 14,
  MPPT_PERIOD = 15,
  DEVICES_TYPE = 16,
  DEVICES_STATUS = 17,
  WDT_CNT_GND = 18,
  WDT_GND_LEFT = 19,
};
// The ids run from 0 to 19 without a gap, so the count equals the highest id plus one.
constexpr uint8_t POOL_ENTRIES = 20;

// The base class is constructed before the members, so getSetSid() already carries the owner's
// object id when the member initialisers run.
class CoreHk : public StaticLocalDataSet<14> {
 public:
  explicit CoreHk(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, CORE_HK_SET_ID) {}
  LocalPoolVariable<uint8_t> mpptMode{getSetSid().objectId, MPPT_MODE, this};
  LocalPoolVector<int16_t, INPUTS> currents{getSetSid().objectId, CURRENT_IN_CHANNELS, this};
  LocalPoolVector<uint16_t, INPUTS> voltages{getSetSid().objectId, VOLTAGE_IN_CHANNELS, this};
  LocalPoolVariable<uint16_t> vcc{getSetSid().objectId, VCC, this};
  LocalPoolVariable<uint16_t> vbat{getSetSid().objectId, VBAT, this};
  LocalPoolVector<uint16_t, INPUTS> vboostInputs{getSetSid().objectId, VBOOST_IN_CHANNELS, this};
  LocalPoolVector<uint16_t, INPUTS> powerInputs{getSetSid().objectId, POWER_IN_CHANNELS, this};
  LocalPoolVector<float, 3> temperatures{getSetSid().objectId, TEMPERATURES, this};
  LocalPoolVariable<uint32_t> bootcount{getSetSid().objectId, BOOTCNT, this};
  LocalPoolVariable<uint32_t> uptime{getSetSid().objectId, UPTIME, this};
  LocalPoolVariable<uint16_t> mpptTime{getSetSid().objectId, MPPT_TIME, this};
  LocalPoolVariable<uint16_t> mpptPeriod{getSetSid().objectId, MPPT_PERIOD, this};
};

// Takes the eight ids that CoreHk leaves out; 12 and 8 make up the 20 entries.
class AuxHk : public StaticLocalDataSet<12> {
 public:
  explicit AuxHk(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, AUX_HK_SET_ID) {}
  LocalPoolVector<uint8_t, 3> dacEnables{getSetSid().objectId, DAC_ENABLES, this};
  LocalPoolVector<uint16_t, INPUTS> dacValues{getSetSid().objectId, DAC_RAW_CHANNELS, this};
  LocalPoolVariable<uint32_t> bootcause{getSetSid().objectId, BOOTCAUSE, this};
  LocalPoolVariable<uint16_t> resetcause{getSetSid().objectId, RESET_CAUSE, this};
  LocalPoolVariable<uint32_t> wdtCntGnd{getSetSid().objectId, WDT_CNT_GND, this};
  LocalPoolVariable<uint32_t> wdtGndLeft{getSetSid().objectId, WDT_GND_LEFT, this};
  LocalPoolVector<uint8_t, DEVICES> deviceTypes{getSetSid().objectId, DEVICES_TYPE, this};
  LocalPoolVector<uint8_t, DEVICES> deviceStatuses{getSetSid().objectId, DEVICES_STATUS, this};
};

// The 20 pool entries, all 0 and invalid, held by the handler.
class AcuPool {
 public:
  void insertInto(LocalDataPool& pool);

 private:
  // The constructor argument is the number of elements, not a start value: currents gets six
  // elements, vcc gets one.
  PoolEntry<int16_t> currents = PoolEntry<int16_t>(INPUTS);
  PoolEntry<uint16_t> voltages = PoolEntry<uint16_t>(INPUTS);
  PoolEntry<uint16_t> vcc = PoolEntry<uint16_t>(1);
  PoolEntry<uint16_t> vbat = PoolEntry<uint16_t>(1);
  PoolEntry<float> temperatures = PoolEntry<float>(3);
  PoolEntry<uint8_t> mpptMode = PoolEntry<uint8_t>(1);
  PoolEntry<uint16_t> vboostInputs = PoolEntry<uint16_t>(INPUTS);
  PoolEntry<uint16_t> powerInputs = PoolEntry<uint16_t>(INPUTS);
  PoolEntry<uint8_t> dacEnables = PoolEntry<uint8_t>(3);
  PoolEntry<uint16_t> dacValues = PoolEntry<uint16_t>(INPUTS);
  PoolEntry<uint32_t> bootcause = PoolEntry<uint32_t>(1);
  PoolEntry<uint32_t> bootcount = PoolEntry<uint32_t>(1);
  PoolEntry<uint32_t> uptime = PoolEntry<uint32_t>(1);
  PoolEntry<uint16_t> resetcause = PoolEntry<uint16_t>(1);
  PoolEntry<uint16_t> mpptTime = PoolEntry<uint16_t>(1);
  PoolEntry<uint16_t> mpptPeriod = PoolEntry<uint16_t>(1);
  PoolEntry<uint8_t> deviceTypes = PoolEntry<uint8_t>(DEVICES);
  PoolEntry<uint8_t> deviceStatuses = PoolEntry<uint8_t>(DEVICES);
  PoolEntry<uint32_t> wdtCntGnd = PoolEntry<uint32_t>(1);
  PoolEntry<uint32_t> wdtGndLeft = PoolEntry<uint32_t>(1);
};

}  // namespace ACU
