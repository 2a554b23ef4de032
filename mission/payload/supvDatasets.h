/*
 * Describes the supervisor's reports as sets of typed variables over one shared range of pool ids.
 * The handler puts PoolEntries into its pool map; a set then reaches the same entries through its
 * owner's object id and the pool ids. Each set can be built from the owner itself or from just its
 * object id. The type of a variable here must match the type that the range table gives its id,
 * and the number given to StaticLocalDataSet must cover the variables declared.
 */
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/PoolEntry.h"
#include "framework/datapool/StaticLocalDataSet.h"

// The supervisor's five report datasets and the handler's pool entries behind them: one entry
// per variable, of the variable's type.
namespace supv {

// A set id forms the Sid together with the owner's object id, so it has to be unique only within
// one owner.
constexpr uint32_t HK_SET_ID = 102;
constexpr uint32_t BOOT_REPORT_SET_ID = 103;
constexpr uint32_t LATCHUP_RPT_ID = 104;
constexpr uint32_t LOGGING_RPT_ID = 105;
constexpr uint32_t ADC_RPT_SET_ID = 106;

namespace pool {
// Rows name only their first id and the rest follow by counting: CNT0 covers 24-30,
// LATCHUP_HAPPENED_CNT_0 39-45, ADC_RAW_0 55-70 and ADC_ENG_0 71-86. A new id must not be put into
// these gaps.
enum : LocalPoolId {
  NUM_TMS = 0,
  TEMP_PS = 1,
  TEMP_PL = 2,
  SOC_STATE = 3,
  NVM0_1_STATE = 4,
  NVM3_STATE = 5,
  MISSION_IO_STATE = 6,
  FMC_STATE = 7,
  NUM_TCS = 8,
  TEMP_SUP = 9,
  UPTIME = 10,
  CPULOAD = 11,
  AVAILABLEHEAP = 12,
  BOOT_SIGNAL = 13,
  RESET_COUNTER = 14,
  BOOT_AFTER_MS = 15,
  BOOT_TIMEOUT_MS = 16,
  ACTIVE_NVM = 17,
  BP0_STATE = 18,
  BP1_STATE = 19,
  BP2_STATE = 20,
  BOOT_STATE = 21,
  BOOT_CYCLES = 22,
  LATCHUP_ID = 23,
  CNT0 = 24,
  TIME_SEC = 31,
  TIME_MIN = 32,
  TIME_HOUR = 33,
  TIME_DAY = 34,
  TIME_MON = 35,
  TIME_YEAR = 36,
  TIME_MSEC = 37,
  TIME_IS_SET = 38,
  LATCHUP_HAPPENED_CNT_0 = 39,
  ADC_DEVIATION_TRIGGERS_CNT = 46,
  TC_RECEIVED_CNT = 47,
  TM_AVAILABLE_CNT = 48,
  SUPERVISOR_BOOTS = 49,
  MPSOC_BOOTS = 50,
  MPSOC_BOOT_FAILED_ATTEMPTS = 51,
  MPSOC_POWER_UP = 52,
  MPSOC_UPDATES = 53,
  LAST_RECVD_TC = 54,
  ADC_RAW_0 = 55,
  ADC_ENG_0 = 71,
  LAST_ID = 86,
};
}  // namespace pool

// Every pool entry of the handler, initial value 0.
class PoolEntries {
 public:
  void insertInto(LocalDataPool& map);

 private:
  // The uint32 ids, the uint8 ids, the uint16 ids, and the one uint64.
  std::array<PoolEntry<uint32_t>, 26> u32;
  // The sizes are the number of ids per type in the range table: 26 + 20 + 40 and the one uint64
  // make 87, which is ids 0 to 86. A new id needs one more place in the array of its type.
  std::array<PoolEntry<uint8_t>, 20> u8;
  std::array<PoolEntry<uint16_t>, 40> u16;
  PoolEntry<uint64_t> uptime;
};

template <typename T>
using Var = LocalPoolVariable<T>;

// The variables below take their object id from getSetSid(), which works because the base class is
// constructed before the members. The template argument 13 is their number.
class HkSet : public StaticLocalDataSet<13> {
 public:
  explicit HkSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, HK_SET_ID) {}
  explicit HkSet(ObjectId owner) : StaticLocalDataSet(Sid(owner, HK_SET_ID)) {}

  // Members are initialised in the order of declaration and each is given the set, so this order
  // and not the pool id decides their place: TEMP_PS with id 1 comes first, NUM_TMS with id 0 only
  // eighth. Moving a line changes the set's layout.
  Var<uint32_t> tempPs{getSetSid().objectId, pool::TEMP_PS, this};
  Var<uint32_t> tempPl{getSetSid().objectId, pool::TEMP_PL, this};
  Var<uint32_t> tempSup{getSetSid().objectId, pool::TEMP_SUP, this};
  Var<uint64_t> uptime{getSetSid().objectId, pool::UPTIME, this};
  Var<uint32_t> cpuLoad{getSetSid().objectId, pool::CPULOAD, this};
  Var<uint32_t> availableHeap{getSetSid().objectId, pool::AVAILABLEHEAP, this};
  Var<uint32_t> numTcs{getSetSid().objectId, pool::NUM_TCS, this};
  Var<uint32_t> numTms{getSetSid().objectId, pool::NUM_TMS, this};
  Var<uint32_t> socState{getSetSid().objectId, pool::SOC_STATE, this};
  Var<uint8_t> nvm0_1State{getSetSid().objectId, pool::NVM0_1_STATE, this};
  Var<uint8_t> nvm3State{getSetSid().objectId, pool::NVM3_STATE, this};
  Var<uint8_t> missionIoState{getSetSid().objectId, pool::MISSION_IO_STATE, this};
  Var<uint8_t> fmcState{getSetSid().objectId, pool::FMC_STATE, this};
};

// Mixes uint8 and uint32 variables: only the two boot times in milliseconds are 32 bits wide.
class BootStatusReport : public StaticLocalDataSet<10> {
 public:
  explicit BootStatusReport(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, BOOT_REPORT_SET_ID) {}
  explicit BootStatusReport(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, BOOT_REPORT_SET_ID)) {}

  Var<uint8_t> bootSignal{getSetSid().objectId, pool::BOOT_SIGNAL, this};
  Var<uint8_t> resetCounter{getSetSid().objectId, pool::RESET_COUNTER, this};
  Var<uint32_t> bootAfterMs{getSetSid().objectId, pool::BOOT_AFTER_MS, this};
  Var<uint32_t> bootTimeoutMs{getSetSid().objectId, pool::BOOT_TIMEOUT_MS, this};
  Var<uint8_t> activeNvm{getSetSid().objectId, pool::ACTIVE_NVM, this};
  Var<uint8_t> bp0State{getSetSid().objectId, pool::BP0_STATE, this};
  Var<uint8_t> bp1State{getSetSid().objectId, pool::BP1_STATE, this};
  Var<uint8_t> bp2State{getSetSid().objectId, pool::BP2_STATE, this};
  Var<uint8_t> bootState{getSetSid().objectId, pool::BOOT_STATE, this};
  Var<uint8_t> bootCycles{getSetSid().objectId, pool::BOOT_CYCLES, this};
};

// One latchup id, seven counters and eight time fields make the 16 variables.
class LatchupStatusReport : public StaticLocalDataSet<16> {
 public:
  explicit LatchupStatusReport(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, LATCHUP_RPT_ID) {}
  explicit LatchupStatusReport(ObjectId owner) : StaticLocalDataSet(Sid(owner, LATCHUP_RPT_ID)) {}

  Var<uint8_t> id{getSetSid().objectId, pool::LATCHUP_ID, this};
  Var<uint16_t> cnt0{getSetSid().objectId, pool::CNT0, this};
  Var<uint16_t> cnt1{getSetSid().objectId, pool::CNT0 + 1, this};
  Var<uint16_t> cnt2{getSetSid().objectId, pool::CNT0 + 2, this};
  Var<uint16_t> cnt3{getSetSid().objectId, pool::CNT0 + 3, this};
  Var<uint16_t> cnt4{getSetSid().objectId, pool::CNT0 + 4, this};
  Var<uint16_t> cnt5{getSetSid().objectId, pool::CNT0 + 5, this};
  Var<uint16_t> cnt6{getSetSid().objectId, pool::CNT0 + 6, this};
  // Stands before the seconds although its id 37 follows theirs; it is also the only 16-bit time
  // field.
  Var<uint16_t> timeMsec{getSetSid().objectId, pool::TIME_MSEC, this};
  Var<uint8_t> timeSec{getSetSid().objectId, pool::TIME_SEC, this};
  Var<uint8_t> timeMin{getSetSid().objectId, pool::TIME_MIN, this};
  Var<uint8_t> timeHour{getSetSid().objectId, pool::TIME_HOUR, this};
  Var<uint8_t> timeDay{getSetSid().objectId, pool::TIME_DAY, this};
  Var<uint8_t> timeMon{getSetSid().objectId, pool::TIME_MON, this};
  Var<uint8_t> timeYear{getSetSid().objectId, pool::TIME_YEAR, this};
  Var<uint8_t> isSet{getSetSid().objectId, pool::TIME_IS_SET, this};
};

// N variables of consecutive pool ids from `first`, registered in order.
template <typename T, size_t N>
class VarRow {
 public:
  // Delegates with the indices 0 to N-1 so that the private constructor can expand them into N
  // variables.
  VarRow(ObjectId owner, LocalPoolId first, LocalPoolDataSetBase* set)
      : VarRow(owner, first, set, std::make_index_sequence<N>{}) {}
  // Not range-checked: i must be below N.
  Var<T>& operator[](size_t i) { return vars[i]; }
  const Var<T>& operator[](size_t i) const { return vars[i]; }

 private:
  template <size_t... I>
  VarRow(ObjectId owner, LocalPoolId first, LocalPoolDataSetBase* set, std::index_sequence<I...>)
      : vars{Var<T>(owner, static_cast<LocalPoolId>(first + I), set)...} {}
  std::array<Var<T>, N> vars;
};

class LoggingReport : public StaticLocalDataSet<16> {
 public:
  explicit LoggingReport(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, LOGGING_RPT_ID) {}
  explicit LoggingReport(ObjectId owner) : StaticLocalDataSet(Sid(owner, LOGGING_RPT_ID)) {}

  // One row spans several named ids: counts[0] to counts[6] are the latchup counts, counts[7] is
  // ADC_DEVIATION_TRIGGERS_CNT (46) and counts[15] is LAST_RECVD_TC (54). Inserting an id between
  // them would shift the meaning of the indices.
  VarRow<uint32_t, 16> counts{getSetSid().objectId, pool::LATCHUP_HAPPENED_CNT_0, this};

  void printSet() override;
};

class AdcReport : public StaticLocalDataSet<32> {
 public:
  explicit AdcReport(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, ADC_RPT_SET_ID) {}
  explicit AdcReport(ObjectId owner) : StaticLocalDataSet(Sid(owner, ADC_RPT_SET_ID)) {}

  // The two rows use the same index for the same channel number in the printout, and all raw
  // values are registered before the first engineering value.
  VarRow<uint16_t, 16> raw{getSetSid().objectId, pool::ADC_RAW_0, this};
  VarRow<uint16_t, 16> eng{getSetSid().objectId, pool::ADC_ENG_0, this};

  void printSet() override;
};

}  // namespace supv
