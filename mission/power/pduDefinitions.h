/*
 * Describes the housekeeping data of two identical power units once and tells the units apart by
 * set id. PduPool holds one PoolEntry per pool id, and PduCoreHk and PduAuxHk split those ids
 * between them without overlap. The PDU1 and PDU2 classes add nothing but their set ids, so
 * parseHkTable can take either unit's sets through the base class references. Both units use the
 * same pool ids, which works because each variable is also addressed by its owner's object id. A
 * change to an id, type or length therefore affects both units.
 */
#pragma once

#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "mission/power/powerDefinitions.h"

// The datasets and pool of both PDUs, and their table limits.
namespace PDU {

constexpr GomspaceTableSizes TABLE_SIZES{316, 141, 144, 318};
// With one enable byte per channel from 0x48 on, channel 8 is at 0x50. The sets write this length
// as a plain 9, so a change here has to be repeated there.
constexpr uint8_t CHANNELS = 9;
// The configuration table's output enables, one byte per channel from channel 0 on.
constexpr uint16_t OUT_EN_ADDRESS = 0x48;

// Numbered independently of the dock and the ACU: LATCHUPS happens to be 12 here and in the dock,
// but OUT_ENABLES is 6 here and 2 there.
enum PoolIds : LocalPoolId {
  CURRENTS = 0,
  VOLTAGES = 1,
  VCC = 2,
  VBAT = 3,
  TEMPERATURE = 4,
  CONV_EN = 5,
  OUT_ENABLES = 6,
  BOOTCAUSE = 7,
  BOOTCOUNT = 8,
  UPTIME = 9,
  RESETCAUSE = 10,
  BATT_MODE = 11,
  LATCHUPS = 12,
  DEVICE_TYPES = 13,
  DEVICE_STATUSES = 14,
  WDT_CNT_GND = 15,
  WDT_CNT_I2C = 16,
  WDT_CNT_CAN = 17,
  WDT_CNT_CSP1 = 18,
  WDT_CNT_CSP2 = 19,
  WDT_GND_LEFT = 20,
  WDT_I2C_LEFT = 21,
  WDT_CAN_LEFT = 22,
  // The CSP pair is numbered in reverse, 2 before 1, unlike the counters above and the dock's ids.
  // Use the names and do not derive one id from the other.
  WDT_CSP_LEFT2 = 23,
  WDT_CSP_LEFT1 = 24,
};
// Ids 0 to 24 have no gap, so this is also the highest id plus one.
constexpr uint8_t POOL_ENTRIES = 25;

// The core set: its variable order is what the PCDU handler's snapshots rely on.
class PduCoreHk : public StaticLocalDataSet<9> {
 public:
  // The set id comes from the derived class, since one fixed here would be the same for both
  // units.
  PduCoreHk(HasLocalDataPoolIF* owner, SetId setId) : StaticLocalDataSet(owner, setId) {}
  LocalPoolVector<int16_t, 9> currents{getSetSid().objectId, CURRENTS, this};
  // Signed here, while the dock and ACU sets hold their voltages as uint16_t. Shared code has to
  // respect the difference.
  LocalPoolVector<int16_t, 9> voltages{getSetSid().objectId, VOLTAGES, this};
  LocalPoolVector<uint8_t, 9> outEnables{getSetSid().objectId, OUT_ENABLES, this};
  LocalPoolVariable<uint32_t> bootcount{getSetSid().objectId, BOOTCOUNT, this};
  LocalPoolVariable<uint8_t> battMode{getSetSid().objectId, BATT_MODE, this};
  LocalPoolVariable<float> temperature{getSetSid().objectId, TEMPERATURE, this};
};

// Carries the 19 ids left over by the six of PduCoreHk, which gives the 25 entries.
class PduAuxHk : public StaticLocalDataSet<36> {
 public:
  PduAuxHk(HasLocalDataPoolIF* owner, SetId setId) : StaticLocalDataSet(owner, setId) {}
  LocalPoolVariable<int16_t> vcc{getSetSid().objectId, VCC, this};
  LocalPoolVariable<int16_t> vbat{getSetSid().objectId, VBAT, this};
  LocalPoolVector<uint8_t, 3> convEnables{getSetSid().objectId, CONV_EN, this};
  LocalPoolVariable<uint32_t> bootcause{getSetSid().objectId, BOOTCAUSE, this};
  LocalPoolVariable<uint32_t> uptime{getSetSid().objectId, UPTIME, this};
  LocalPoolVariable<uint16_t> resetcause{getSetSid().objectId, RESETCAUSE, this};
  LocalPoolVector<uint16_t, 9> latchups{getSetSid().objectId, LATCHUPS, this};
  LocalPoolVector<uint8_t, 8> deviceTypes{getSetSid().objectId, DEVICE_TYPES, this};
  LocalPoolVector<uint8_t, 8> deviceStatuses{getSetSid().objectId, DEVICE_STATUSES, this};
  LocalPoolVariable<uint32_t> wdtCntGnd{getSetSid().objectId, WDT_CNT_GND, this};
  LocalPoolVariable<uint32_t> wdtCntI2c{getSetSid().objectId, WDT_CNT_I2C, this};
  LocalPoolVariable<uint32_t> wdtCntCan{getSetSid().objectId, WDT_CNT_CAN, this};
  LocalPoolVariable<uint32_t> wdtCntCsp1{getSetSid().objectId, WDT_CNT_CSP1, this};
  LocalPoolVariable<uint32_t> wdtCntCsp2{getSetSid().objectId, WDT_CNT_CSP2, this};
  LocalPoolVariable<uint32_t> wdtGndLeft{getSetSid().objectId, WDT_GND_LEFT, this};
  LocalPoolVariable<uint32_t> wdtI2cLeft{getSetSid().objectId, WDT_I2C_LEFT, this};
  LocalPoolVariable<uint32_t> wdtCanLeft{getSetSid().objectId, WDT_CAN_LEFT, this};
  // Declared in the reversed order of the ids, so value 2 also reaches the set before value 1.
  LocalPoolVariable<uint8_t> wdtCspLeft2{getSetSid().objectId, WDT_CSP_LEFT2, this};
  LocalPoolVariable<uint8_t> wdtCspLeft1{getSetSid().objectId, WDT_CSP_LEFT1, this};
};

// The 25 pool entries, all 0 and invalid but the given output enables.
class PduPool {
 public:
  // Takes the array by reference with its length in the type, so passing an array of other than
  // nine bytes does not compile.
  explicit PduPool(const uint8_t (&initialOutEnables)[CHANNELS])
      : outEnables(initialOutEnables, CHANNELS) {}
  void insertInto(LocalDataPool& pool);

 private:
  PoolEntry<int16_t> currents = PoolEntry<int16_t>(CHANNELS);
  PoolEntry<int16_t> voltages = PoolEntry<int16_t>(CHANNELS);
  PoolEntry<int16_t> vcc = PoolEntry<int16_t>(1);
  PoolEntry<int16_t> vbat = PoolEntry<int16_t>(1);
  PoolEntry<float> temperature = PoolEntry<float>(1);
  PoolEntry<uint8_t> convEnables = PoolEntry<uint8_t>(3);
  // The one entry without an initialiser here; the constructor fills it with the caller's start
  // values, while the others get only a length.
  PoolEntry<uint8_t> outEnables;
  PoolEntry<uint32_t> bootcause = PoolEntry<uint32_t>(1);
  PoolEntry<uint32_t> bootcount = PoolEntry<uint32_t>(1);
  PoolEntry<uint32_t> uptime = PoolEntry<uint32_t>(1);
  PoolEntry<uint16_t> resetcause = PoolEntry<uint16_t>(1);
  PoolEntry<uint8_t> battMode = PoolEntry<uint8_t>(1);
  PoolEntry<uint16_t> latchups = PoolEntry<uint16_t>(CHANNELS);
  PoolEntry<uint8_t> deviceTypes = PoolEntry<uint8_t>(8);
  PoolEntry<uint8_t> deviceStatuses = PoolEntry<uint8_t>(8);
  // Five counters (ids 15 to 19) and three 32-bit values left (ids 20 to 22). The single-byte CSP
  // values need entries of their own type below.
  PoolEntry<uint32_t> wdt[8] = {PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1),
                                PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1),
                                PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1),
                                PoolEntry<uint32_t>(1), PoolEntry<uint32_t>(1)};
  PoolEntry<uint8_t> wdtCspLeft2 = PoolEntry<uint8_t>(1);
  PoolEntry<uint8_t> wdtCspLeft1 = PoolEntry<uint8_t>(1);
};

// Copies one housekeeping image (host order) into both sets; RESULT_FAILED, with the warning
// naming the PDU, when either set could not be read within 20 ms.
ReturnCode parseHkTable(PduCoreHk& core, PduAuxHk& aux, const uint8_t* image, const char* pduName);

}  // namespace PDU

namespace PDU1 {
// Set ids 1 and 2 here and 3 and 4 for PDU2 let a reader tell the units' sets apart by set id
// alone.
constexpr SetId CORE_HK_SET_ID = 1;
constexpr SetId AUX_HK_SET_ID = 2;
class Pdu1CoreHk : public PDU::PduCoreHk {
 public:
  explicit Pdu1CoreHk(HasLocalDataPoolIF* owner) : PduCoreHk(owner, CORE_HK_SET_ID) {}
};
class Pdu1AuxHk : public PDU::PduAuxHk {
 public:
  explicit Pdu1AuxHk(HasLocalDataPoolIF* owner) : PduAuxHk(owner, AUX_HK_SET_ID) {}
};
}  // namespace PDU1

namespace PDU2 {
constexpr SetId CORE_HK_SET_ID = 3;
constexpr SetId AUX_HK_SET_ID = 4;
// Inside this namespace CORE_HK_SET_ID is PDU2's value 3; the class is otherwise the same as
// Pdu1CoreHk.
class Pdu2CoreHk : public PDU::PduCoreHk {
 public:
  explicit Pdu2CoreHk(HasLocalDataPoolIF* owner) : PduCoreHk(owner, CORE_HK_SET_ID) {}
};
class Pdu2AuxHk : public PDU::PduAuxHk {
 public:
  explicit Pdu2AuxHk(HasLocalDataPoolIF* owner) : PduAuxHk(owner, AUX_HK_SET_ID) {}
};
}  // namespace PDU2
