#pragma once

#include <array>
#include <cstdint>

#include "mission/obc/NVMParameterBase.h"

namespace plpcdu {

// Unique parameter ids of the limit and wait parameters; also their place in the table below.
enum FileParameterId : uint8_t {
  NEG_V_LOWER_BOUND = 0,
  NEG_V_UPPER_BOUND = 1,
  DRO_U_LOWER_BOUND = 2,
  DRO_U_UPPER_BOUND = 3,
  DRO_I_UPPER_BOUND = 4,
  X8_U_LOWER_BOUND = 5,
  X8_U_UPPER_BOUND = 6,
  X8_I_UPPER_BOUND = 7,
  TX_U_LOWER_BOUND = 8,
  TX_U_UPPER_BOUND = 9,
  TX_I_UPPER_BOUND = 10,
  MPA_U_LOWER_BOUND = 11,
  MPA_U_UPPER_BOUND = 12,
  MPA_I_UPPER_BOUND = 13,
  HPA_U_LOWER_BOUND = 14,
  HPA_U_UPPER_BOUND = 15,
  HPA_I_UPPER_BOUND = 16,
  SSR_TO_DRO_WAIT = 17,
  DRO_TO_X8_WAIT = 18,
  X8_TO_TX_WAIT = 19,
  TX_TO_MPA_WAIT = 20,
  MPA_TO_HPA_WAIT = 21,
};
constexpr uint8_t NUM_FILE_PARAMETERS = 22;
// Failure injections, one per limit stage: SSR to DRO, DRO to X8, X8 to TX, TX to MPA, MPA to
// HPA, all on.
constexpr uint8_t FIRST_INJECTION_ID = 30;
constexpr uint8_t NUM_INJECTIONS = 6;

// A load outside [lowest, highest] (NaN and the infinities included) is refused.
struct ValueRange {
  double lowest;
  double highest;
};
// What the unit's converter can measure at all, and the longest wait that means anything.
constexpr ValueRange VOLTAGE{-100.0, 100.0};
constexpr ValueRange CURRENT{0.0, 10000.0};
constexpr ValueRange WAIT{0.0, 86400.0};

struct FileParameter {
  uint8_t id;
  const char* key;
  double defaultValue;
  ValueRange range;
};

// Voltages in V, currents in mA.
constexpr std::array<FileParameter, NUM_FILE_PARAMETERS> FILE_PARAMETERS{{
    {NEG_V_LOWER_BOUND, "negVoltLowerBound", -6.5, VOLTAGE},
    {NEG_V_UPPER_BOUND, "negVoltUpperBound", -2.7, VOLTAGE},
    {DRO_U_LOWER_BOUND, "droVoltLowerBound", 5.0, VOLTAGE},
    {DRO_U_UPPER_BOUND, "droVoltUpperBound", 7.0, VOLTAGE},
    {DRO_I_UPPER_BOUND, "droCurrUpperBound", 55.0, CURRENT},
    {X8_U_LOWER_BOUND, "x8VoltLowerBound", 2.6, VOLTAGE},
    {X8_U_UPPER_BOUND, "x8VoltUpperBound", 4.0, VOLTAGE},
    {X8_I_UPPER_BOUND, "x8CurrUpperBound", 100.0, CURRENT},
    {TX_U_LOWER_BOUND, "txVoltLowerBound", 2.6, VOLTAGE},
    {TX_U_UPPER_BOUND, "txVoltUpperBound", 4.0, VOLTAGE},
    {TX_I_UPPER_BOUND, "txCurrUpperBound", 250.0, CURRENT},
    {MPA_U_LOWER_BOUND, "mpaVoltLowerBound", 2.6, VOLTAGE},
    {MPA_U_UPPER_BOUND, "mpaVoltUpperBound", 4.0, VOLTAGE},
    {MPA_I_UPPER_BOUND, "mpaCurrUpperBound", 650.0, CURRENT},
    {HPA_U_LOWER_BOUND, "hpaVoltLowerBound", 9.4, VOLTAGE},
    {HPA_U_UPPER_BOUND, "hpaVoltUpperBound", 11.0, VOLTAGE},
    {HPA_I_UPPER_BOUND, "hpaCurrUpperBound", 3800.0, CURRENT},
    {SSR_TO_DRO_WAIT, "ssrToDroWait", 5.0, WAIT},
    {DRO_TO_X8_WAIT, "droToX8Wait", 905.0, WAIT},
    {X8_TO_TX_WAIT, "x8ToTxWait", 5.0, WAIT},
    {TX_TO_MPA_WAIT, "txToMpaWait", 5.0, WAIT},
    {MPA_TO_HPA_WAIT, "mpaToHpaWait", 5.0, WAIT},
}};

constexpr bool idsAreIndices() {
  for (size_t i = 0; i < FILE_PARAMETERS.size(); i++) {
    if (FILE_PARAMETERS[i].id != i) return false;
  }
  return true;
}
static_assert(idsAreIndices(), "the table is looked up by id");

// Whether a load of the value into the parameter id is in its range.
constexpr bool inRange(uint8_t id, double value) {
  // NaN fails both comparisons.
  return id < FILE_PARAMETERS.size() && value >= FILE_PARAMETERS[id].range.lowest &&
         value <= FILE_PARAMETERS[id].range.highest;
}

// The key of a parameter id; null for an id outside the table.
constexpr const char* keyOf(uint8_t id) {
  return id < FILE_PARAMETERS.size() ? FILE_PARAMETERS[id].key : nullptr;
}

// The unit's limit and wait parameters, one JSON document kept in "conf/plpcdu.json" on the
// active card. Without a file path it holds the defaults in memory only.
class PlPcduParameter : public NVMParameterBase {
 public:
  PlPcduParameter();
  // Every default again, the waits first (the key list keeps that order; the file is sorted). A
  // document that is no object is replaced.
  void resetValues();
  bool holdsObject() const { return json.is_object(); }
};

}  // namespace plpcdu
