/*
 * Lays out the thermal controller's own pool: one enum numbers the entries, and three dataset
 * classes group variables that view them. Each variable is built with the owner's object id, its
 * pool id and the set it belongs to, so constructing a set also ties its members to it. The
 * counts, the id ranges and the member lists depend on each other and have to be changed together.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"

// The thermal controller's three sets: the RTD and TMP1075 sensors, the temperatures other
// owners keep, and the sun sensors.
namespace thermalControllerDefinitions {

// Set ids and pool ids are separate number ranges: 0 is both this set and the pool entry of the
// first RTD.
constexpr SetId SENSOR_TEMPERATURES = 0;
constexpr SetId DEVICE_TEMPERATURES = 1;
constexpr SetId SUS_TEMPERATURES = 2;

// Fills pool ids 0 to 15, right below SENSOR_TMP1075_1 at 16, so a larger count would run into the
// TMP1075 ids.
constexpr size_t NUM_RTD_SENSORS = 16;
constexpr size_t NUM_SUS = 12;
// Counts the variables of DeviceTemperatures, ids 31 to 55: 55 - 31 + 1 = 25. The ACU vector
// counts once although it holds three floats. ThermalController also sizes its per-source arrays
// with this number.
constexpr size_t NUM_DEVICE_TEMPERATURES = 25;

enum PoolIds : LocalPoolId {
  SENSOR_RTD_0 = 0,  // RTD k at pool id k, up to 15
  SENSOR_TMP1075_1 = 16,
  SENSOR_TMP1075_2 = 17,
  SUS_0 = 18,  // sun sensor k at 18 + k, up to 29
  // No variable of the three sets uses this id; it separates the sun sensors, which end at 18 + 11
  // = 29, from the device temperatures.
  UNUSED_30 = 30,
  Q7S_TEMPERATURE = 31,
  BATTERY_TEMP_1 = 32,
  BATTERY_TEMP_2 = 33,
  BATTERY_TEMP_3 = 34,
  BATTERY_TEMP_4 = 35,
  RW1_TEMPERATURE = 36,
  RW2_TEMPERATURE = 37,
  RW3_TEMPERATURE = 38,
  RW4_TEMPERATURE = 39,
  STAR_TRACKER_TEMPERATURE = 40,
  SYRLINKS_POWER_AMPLIFIER_TEMPERATURE = 41,
  SYRLINKS_BASEBAND_BOARD_TEMPERATURE = 42,
  MGT_TEMPERATURE = 43,
  // One id for a vector of three floats, so the next id follows directly.
  ACU_TEMPERATURES = 44,
  PDU1_TEMPERATURE = 45,
  PDU2_TEMPERATURE = 46,
  P60DOCK_TEMPERATURE_1 = 47,
  P60DOCK_TEMPERATURE_2 = 48,
  GYRO_0_TEMPERATURE = 49,
  GYRO_1_TEMPERATURE = 50,
  GYRO_2_TEMPERATURE = 51,
  GYRO_3_TEMPERATURE = 52,
  MGM_0_TEMPERATURE = 53,
  MGM_2_TEMPERATURE = 54,
  PLPCDU_TEMPERATURE = 55,
  // Has to equal the highest id in use: ThermalController sizes its entry array with LAST_POOL_ID
  // + 1, here 56 slots for ids 0 to 55.
  LAST_POOL_ID = 55,
};

// What a target holds when its device source could not be read.
constexpr float FAILED_READ_VALUE = 999.0f;
constexpr float HK_INTERVAL_S = 10.0f;

// Room for 16 RTDs and the two TMP1075 sensors, 18 variables. A further member needs a larger
// capacity.
class SensorTemperatures : public StaticLocalDataSet<NUM_RTD_SENSORS + 2> {
 public:
  explicit SensorTemperatures(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, SENSOR_TEMPERATURES) {}

  // Each element needs its own pool id, so the list is written out: RTD_VAR(15) gives 0 + 15 = 15.
  // It has to be extended by hand when NUM_RTD_SENSORS grows.
  LocalPoolVariable<float> rtd[NUM_RTD_SENSORS] = {
#define RTD_VAR(k) {getSetSid().objectId, static_cast<LocalPoolId>(SENSOR_RTD_0 + (k)), this}
      RTD_VAR(0),  RTD_VAR(1),  RTD_VAR(2),  RTD_VAR(3),  RTD_VAR(4),  RTD_VAR(5),
      RTD_VAR(6),  RTD_VAR(7),  RTD_VAR(8),  RTD_VAR(9),  RTD_VAR(10), RTD_VAR(11),
      RTD_VAR(12), RTD_VAR(13), RTD_VAR(14), RTD_VAR(15),
#undef RTD_VAR
  };
  LocalPoolVariable<float> tmp1075Temperature1{getSetSid().objectId, SENSOR_TMP1075_1, this};
  LocalPoolVariable<float> tmp1075Temperature2{getSetSid().objectId, SENSOR_TMP1075_2, this};
};

class SusTemperatures : public StaticLocalDataSet<NUM_SUS> {
 public:
  explicit SusTemperatures(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, SUS_TEMPERATURES) {}

  // Built like the RTD list but offset by SUS_0: SUS_VAR(11) gives 18 + 11 = 29, the last id
  // before the gap.
  LocalPoolVariable<float> sus[NUM_SUS] = {
#define SUS_VAR(k) {getSetSid().objectId, static_cast<LocalPoolId>(SUS_0 + (k)), this}
      SUS_VAR(0), SUS_VAR(1), SUS_VAR(2), SUS_VAR(3), SUS_VAR(4),  SUS_VAR(5),
      SUS_VAR(6), SUS_VAR(7), SUS_VAR(8), SUS_VAR(9), SUS_VAR(10), SUS_VAR(11),
#undef SUS_VAR
  };
};

class DeviceTemperatures : public StaticLocalDataSet<NUM_DEVICE_TEMPERATURES> {
 public:
  explicit DeviceTemperatures(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, DEVICE_TEMPERATURES) {}

 private:
  // Usable in the member initialisers below because the base class, which holds the set id, is
  // constructed before them.
  ObjectId id() const { return getSetSid().objectId; }

 public:
  LocalPoolVariable<float> q7s{id(), Q7S_TEMPERATURE, this};
  // The value types differ between members. ThermalController's Target variant lists float,
  // int16_t, int32_t and a vector of three floats, so a member of another type needs a new
  // alternative there.
  LocalPoolVariable<int16_t> battery1{id(), BATTERY_TEMP_1, this};
  LocalPoolVariable<int16_t> battery2{id(), BATTERY_TEMP_2, this};
  LocalPoolVariable<int16_t> battery3{id(), BATTERY_TEMP_3, this};
  LocalPoolVariable<int16_t> battery4{id(), BATTERY_TEMP_4, this};
  LocalPoolVariable<int32_t> rw1{id(), RW1_TEMPERATURE, this};
  LocalPoolVariable<int32_t> rw2{id(), RW2_TEMPERATURE, this};
  LocalPoolVariable<int32_t> rw3{id(), RW3_TEMPERATURE, this};
  LocalPoolVariable<int32_t> rw4{id(), RW4_TEMPERATURE, this};
  LocalPoolVariable<float> startracker{id(), STAR_TRACKER_TEMPERATURE, this};
  LocalPoolVariable<float> syrlinksPowerAmplifier{id(), SYRLINKS_POWER_AMPLIFIER_TEMPERATURE,
                                                  this};
  LocalPoolVariable<float> syrlinksBasebandBoard{id(), SYRLINKS_BASEBAND_BOARD_TEMPERATURE, this};
  LocalPoolVariable<int16_t> mgt{id(), MGT_TEMPERATURE, this};
  LocalPoolVector<float, 3> acu{id(), ACU_TEMPERATURES, this};
  LocalPoolVariable<float> pdu1{id(), PDU1_TEMPERATURE, this};
  LocalPoolVariable<float> pdu2{id(), PDU2_TEMPERATURE, this};
  LocalPoolVariable<float> p60dock1{id(), P60DOCK_TEMPERATURE_1, this};
  LocalPoolVariable<float> p60dock2{id(), P60DOCK_TEMPERATURE_2, this};
  LocalPoolVariable<float> gyro0{id(), GYRO_0_TEMPERATURE, this};
  LocalPoolVariable<float> gyro1{id(), GYRO_1_TEMPERATURE, this};
  LocalPoolVariable<float> gyro2{id(), GYRO_2_TEMPERATURE, this};
  LocalPoolVariable<float> gyro3{id(), GYRO_3_TEMPERATURE, this};
  LocalPoolVariable<float> mgm0{id(), MGM_0_TEMPERATURE, this};
  LocalPoolVariable<float> mgm2{id(), MGM_2_TEMPERATURE, this};
  LocalPoolVariable<float> plpcdu{id(), PLPCDU_TEMPERATURE, this};
};

}  // namespace thermalControllerDefinitions
