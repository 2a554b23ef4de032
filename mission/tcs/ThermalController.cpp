/*
 * Gathers temperatures from other objects' data pools into three sets of its own, once per control
 * cycle after a start-up delay. runControlCycle takes each set through passOwnSet, whose copy step
 * asks SourceOwner::poolState whether a source can be read, reads it without writing back and
 * copies value and validity. RTDs and TMP1075 sensors are read through their sets, sun sensors and
 * the other devices through single-entry views built on first use. An unreadable sensor keeps its
 * last value here, while an unreadable device entry is set to the failure value and marked
 * invalid.
 */
#include "mission/tcs/ThermalController.h"

#include <algorithm>

#include "framework/core/objectmanager/ObjectManager.h"
#include "framework/core/serviceinterface/ServiceInterface.h"
#include "mission/acs/RwDefinitions.h"
#include "mission/comms/syrlinksDefinitions.h"
#include "mission/obc/CoreController.h"
#include "mission/obc/CoreHkSet.h"
#include "mission/power/acuDefinitions.h"
#include "mission/power/bpxBatteryDefinitions.h"
#include "mission/power/p60dockDefinitions.h"
#include "mission/power/pduDefinitions.h"
#include "mission/power/plPcduDefinitions.h"
#include "mission/startup/objectIds.h"
#include "hal/devices/L3gd20hDefinitions.h"
#include "hal/devices/Lis3mdlDefinitions.h"

using namespace thermalControllerDefinitions;

namespace {

// RTD k's handler, in index order.
constexpr ObjectId RTD_HANDLERS[MAX31865::NUM_RTDS] = {
    objects::RTD_0_IC3_PLOC_HEATSPREADER, objects::RTD_1_IC4_PLOC_MISSIONBOARD,
    objects::RTD_2_IC5_4K_CAMERA,         objects::RTD_3_IC6_DAC_HEATSPREADER,
    objects::RTD_4_IC7_STARTRACKER,       objects::RTD_5_IC8_RW1_MX_MY,
    objects::RTD_6_IC9_DRO,               objects::RTD_7_IC10_VOMA,
    objects::RTD_8_IC11_X8,               objects::RTD_9_IC12_HPA,
    objects::RTD_10_IC13_PL_TX,           objects::RTD_11_IC14_MPA,
    objects::RTD_12_IC15_ACU,             objects::RTD_13_IC16_PLPCDU_HEATSPREADER,
    objects::RTD_14_IC17_TCS_BOARD,       objects::RTD_15_IC18_IMTQ,
};

// Index k here is also the index into susOwners, susViews and susTemperatures.sus, so the order
// must not change on its own.
constexpr ObjectId SUN_SENSORS[NUM_SUS] = {
    objects::SUS_0_N_LOC_XFYFZM_PT_XF,  objects::SUS_1_N_LOC_XBYFZM_PT_XB,
    objects::SUS_2_N_LOC_XFYBZB_PT_YB,  objects::SUS_3_N_LOC_XFYBZF_PT_YF,
    objects::SUS_4_N_LOC_XMYFZF_PT_ZF,  objects::SUS_5_N_LOC_XFYMZB_PT_ZB,
    objects::SUS_6_R_LOC_XFYBZM_PT_XF,  objects::SUS_7_R_LOC_XBYBZM_PT_XB,
    objects::SUS_8_R_LOC_XBYBZB_PT_YB,  objects::SUS_9_R_LOC_XBYBZB_PT_YF,
    objects::SUS_10_N_LOC_XMYBZF_PT_ZF, objects::SUS_11_R_LOC_XBYMZB_PT_ZB,
};

// Pool ids of owners whose definitions have not been built yet.
constexpr LocalPoolId SUS_TEMPERATURE = 0;
constexpr LocalPoolId STAR_TRACKER_TEMPERATURE_ID = 41;
constexpr LocalPoolId MGT_TEMPERATURE_ID = 10;
constexpr LocalPoolId ADIS_TEMPERATURE_ID = 6;

// One entry of another owner, read under its pool lock and not written back. False when the
// owner or the entry (of this type) is missing or the lock is not obtained in time.
template <typename View>
bool readEntry(View& view) {
  // The wait is bounded, so an owner that holds its lock long costs this controller a value and
  // not the cycle.
  return view.read(LockWaitMode::WAIT_TIMEOUT, ThermalController::LOCK_TIMEOUT_MS) == RESULT_OK;
}

// The overloads let the one lambda in copyDevice serve single values and vectors; source and
// target must agree in type and, for vectors, in length.
template <typename T>
void assignValue(LocalPoolVariable<T>& target, const LocalPoolVariable<T>& source) {
  target.value = source.value;
}
template <typename T, uint16_t N>
void assignValue(LocalPoolVector<T, N>& target, const LocalPoolVector<T, N>& source) {
  std::copy(std::begin(source.value), std::end(source.value), std::begin(target.value));
}
template <typename T>
void assignFailed(LocalPoolVariable<T>& target) {
  // 999 fits the pool types used here, the narrowest being int16_t.
  target.value = static_cast<T>(FAILED_READ_VALUE);
}
template <typename T, uint16_t N>
void assignFailed(LocalPoolVector<T, N>& target) {
  std::fill(std::begin(target.value), std::end(target.value), static_cast<T>(FAILED_READ_VALUE));
}

// A view of one of the sensors' own sets, read and released without writing.
bool readSensorSet(LocalPoolDataSetBase& set) {
  // The result is taken before abandonRead ends the access; the values read stay in the set's
  // variables, where copySensor picks them up.
  ReturnCode result = set.read(LockWaitMode::WAIT_TIMEOUT, ThermalController::LOCK_TIMEOUT_MS);
  set.abandonRead();
  return result == RESULT_OK;
}

// A sensor's temperature as the controller keeps it: an invalid one reads 999.
void copySensor(LocalPoolVariable<float>& target, const LocalPoolVariable<float>& source) {
  // A source of 21.5 marked invalid arrives as 999 and invalid, so a reader that ignores the flag
  // does not take the number for a measurement.
  target.setDataValid(source.isDataValid());
  target.value = source.isDataValid() ? source.value : FAILED_READ_VALUE;
}

// The own set's pass: read, copy, commit; a read that fails skips the set silently.
template <typename Copy>
void passOwnSet(LocalPoolDataSetBase& set, Copy&& copy) {
  // The read comes first because the copy step may leave some variables untouched: those then
  // commit what the pool already held.
  if (set.read(LockWaitMode::WAIT_TIMEOUT, ThermalController::LOCK_TIMEOUT_MS) != RESULT_OK) {
    set.abandonRead();
    return;
  }
  copy();
  set.commit(LockWaitMode::WAIT_TIMEOUT, ThermalController::LOCK_TIMEOUT_MS);
}

}  // namespace

// In the order of the set's variables (pool ids 31 to 55).
const ThermalController::DeviceSource
    ThermalController::DEVICE_SOURCES[NUM_DEVICE_TEMPERATURES] = {
        {objects::CORE_CONTROLLER, core::TEMPERATURE, "Q7S temperature"},
        {objects::BPX_BATT_HANDLER, bpxBat::BATT_TEMP_1, "battery temperature 1"},
        {objects::BPX_BATT_HANDLER, bpxBat::BATT_TEMP_2, "battery temperature 2"},
        {objects::BPX_BATT_HANDLER, bpxBat::BATT_TEMP_3, "battery temperature 3"},
        {objects::BPX_BATT_HANDLER, bpxBat::BATT_TEMP_4, "battery temperature 4"},
        {objects::RW1, RwDefinitions::TEMPERATURE_C, "reaction wheel 1 temperature"},
        {objects::RW2, RwDefinitions::TEMPERATURE_C, "reaction wheel 2 temperature"},
        {objects::RW3, RwDefinitions::TEMPERATURE_C, "reaction wheel 3 temperature"},
        {objects::RW4, RwDefinitions::TEMPERATURE_C, "reaction wheel 4 temperature"},
        {objects::STAR_TRACKER, STAR_TRACKER_TEMPERATURE_ID, "startracker temperature"},
        {objects::SYRLINKS_HK_HANDLER, syrlinks::TEMP_POWER_AMPLIFIER,
         "syrlinks power amplifier temperature"},
        {objects::SYRLINKS_HK_HANDLER, syrlinks::TEMP_BASEBAND_BOARD,
         "syrlinks baseband board temperature"},
        {objects::IMTQ_HANDLER, MGT_TEMPERATURE_ID, "MGT temperature"},
        {objects::ACU_HANDLER, ACU::TEMPERATURES, "ACU temperatures"},
        {objects::PDU1_HANDLER, PDU::TEMPERATURE, "PDU1 temperature"},
        {objects::PDU2_HANDLER, PDU::TEMPERATURE, "PDU2 temperature"},
        {objects::P60DOCK_HANDLER, P60Dock::TEMPERATURE_1, "P60 dock temperature 1"},
        {objects::P60DOCK_HANDLER, P60Dock::TEMPERATURE_2, "P60 dock temperature 2"},
        {objects::GYRO_0_ADIS_HANDLER, ADIS_TEMPERATURE_ID, "gyro 0 temperature"},
        {objects::GYRO_1_L3G_HANDLER, L3GD20H::TEMPERATURE, "gyro 1 temperature"},
        {objects::GYRO_2_ADIS_HANDLER, ADIS_TEMPERATURE_ID, "gyro 2 temperature"},
        {objects::GYRO_3_L3G_HANDLER, L3GD20H::TEMPERATURE, "gyro 3 temperature"},
        {objects::MGM_0_LIS3_HANDLER, MGMLIS3MDL::TEMPERATURE_CELCIUS, "MGM 0 temperature"},
        {objects::MGM_2_LIS3_HANDLER, MGMLIS3MDL::TEMPERATURE_CELCIUS, "MGM 2 temperature"},
        {objects::PLPCDU_HANDLER, plpcdu::TEMP, "payload PCDU ADC temperature"},
};

// deviceTargets has to follow DEVICE_SOURCES entry by entry, since copyDevice joins the two by
// index alone. The target's type also decides the type of the view, so it must match the owner's
// entry.
ThermalController::ThermalController(ObjectId objectId, ObjectId parentId)
    : ExtendedControllerBase(objectId, parentId, COMMAND_QUEUE_DEPTH),
      deviceTargets{&deviceTemperatures.q7s,
                    &deviceTemperatures.battery1,
                    &deviceTemperatures.battery2,
                    &deviceTemperatures.battery3,
                    &deviceTemperatures.battery4,
                    &deviceTemperatures.rw1,
                    &deviceTemperatures.rw2,
                    &deviceTemperatures.rw3,
                    &deviceTemperatures.rw4,
                    &deviceTemperatures.startracker,
                    &deviceTemperatures.syrlinksPowerAmplifier,
                    &deviceTemperatures.syrlinksBasebandBoard,
                    &deviceTemperatures.mgt,
                    &deviceTemperatures.acu,
                    &deviceTemperatures.pdu1,
                    &deviceTemperatures.pdu2,
                    &deviceTemperatures.p60dock1,
                    &deviceTemperatures.p60dock2,
                    &deviceTemperatures.gyro0,
                    &deviceTemperatures.gyro1,
                    &deviceTemperatures.gyro2,
                    &deviceTemperatures.gyro3,
                    &deviceTemperatures.mgm0,
                    &deviceTemperatures.mgm2,
                    &deviceTemperatures.plpcdu},
      tmp1075Set1(objects::TMP1075_HANDLER_1),
      tmp1075Set2(objects::TMP1075_HANDLER_2) {
  for (size_t k = 0; k < MAX31865::NUM_RTDS; k++) {
    rtdSets[k] = std::make_unique<MAX31865::Max31865Set>(RTD_HANDLERS[k]);
    rtdOwners[k].setId(RTD_HANDLERS[k]);
  }
  tmp1075Owners[0].setId(objects::TMP1075_HANDLER_1);
  tmp1075Owners[1].setId(objects::TMP1075_HANDLER_2);
  for (size_t k = 0; k < NUM_SUS; k++) {
    susOwners[k].setId(SUN_SENSORS[k]);
  }
  // One SourceOwner per entry and not per handler: the four battery temperatures each track the
  // same handler's pool on their own.
  for (size_t index = 0; index < NUM_DEVICE_TEMPERATURES; index++) {
    deviceOwners[index].setId(DEVICE_SOURCES[index].owner);
  }
  for (LocalPoolId id = 0; id <= LAST_POOL_ID; id++) {
    auto& entry = entries[id];
    // The entry's type must be that of the variable bound to the id, or reads of it fail: int16_t
    // for the battery and MGT temperatures, int32_t for the wheels, three floats for the ACU.
    if ((id >= BATTERY_TEMP_1 && id <= BATTERY_TEMP_4) || id == MGT_TEMPERATURE) {
      entry = std::make_unique<PoolEntry<int16_t>>(std::initializer_list<int16_t>{0});
    } else if (id >= RW1_TEMPERATURE && id <= RW4_TEMPERATURE) {
      entry = std::make_unique<PoolEntry<int32_t>>(std::initializer_list<int32_t>{0});
    } else if (id == ACU_TEMPERATURES) {
      entry = std::make_unique<PoolEntry<float>>(std::initializer_list<float>{0.0f, 0.0f, 0.0f});
    } else {
      // The RTDs start at their index, the two TMP1075 sensors at 15.
      float initial = 0.0f;
      // RTD 3, for instance, starts at 3.0.
      if (id < NUM_RTD_SENSORS) {
        initial = static_cast<float>(id);
      } else if (id == SENSOR_TMP1075_1 || id == SENSOR_TMP1075_2) {
        initial = 15.0f;
      }
      entry = std::make_unique<PoolEntry<float>>(std::initializer_list<float>{initial});
    }
  }
}

// Climbs from unknown owner to filled pool and stops at the first step not met. READY is
// remembered, so later calls take no lock; the other states are worked out again at each call,
// which lets an owner that appears late be picked up.
ThermalController::Pool ThermalController::SourceOwner::poolState() {
  if (filled) {
    return Pool::READY;
  }
  if (owner == nullptr) {
    owner = ObjectManager::singleton()->findObjectAs<HasLocalDataPoolIF>(id);
    if (owner == nullptr) {
      return Pool::MISSING;
    }
  }
  // An accessor, manager or mutex still null means the owner exists but its pool is not set up,
  // which copyDevice does not count as a failure.
  AccessPoolManagerIF* accessor = owner->getPoolAccessor();
  if (accessor == nullptr || accessor->getManager() == nullptr ||
      accessor->getPoolMutex() == nullptr) {
    return Pool::NOT_STARTED;
  }
  MutexIF* mutex = accessor->getPoolMutex();
  if (mutex->lock(LockWaitMode::WAIT_TIMEOUT, LOCK_TIMEOUT_MS) != RESULT_OK) {
    return Pool::LOCKED;
  }
  // The generation changes under the lock when the map is filled.
  filled = accessor->getManager()->getMapGeneration() > 0;
  mutex->unlock();
  // Generation 0 gives NOT_STARTED; 1 or more gives READY from then on.
  return filled ? Pool::READY : Pool::NOT_STARTED;
}

// The submode is checked first, so a command wrong in both returns SUBMODE_INVALID. The transition
// time, where asked for, is set to 0 even for a refused command.
ReturnCode ThermalController::validateModeCommand(Mode newMode, Submode newSubmode,
                                                  uint32_t* transitionTimeMs) {
  if (transitionTimeMs != nullptr) {
    *transitionTimeMs = 0;
  }
  if (newSubmode != 0) {
    return SUBMODE_INVALID;
  }
  if (newMode != MODE_OFF && newMode != MODE_ON && newMode != MODE_NORMAL) {
    return MODE_INVALID;
  }
  return RESULT_OK;
}

// This controller has no commands of its own and refuses whatever message reaches it here.
ReturnCode ThermalController::handleOwnCommand(CommandMessage*) { return RESULT_FAILED; }

ReturnCode ThermalController::initializeLocalPoolEntries(LocalDataPool& localDataPoolMap,
                                                         LocalDataPoolManager& manager) {
  for (LocalPoolId id = 0; id <= LAST_POOL_ID; id++) {
    // The map gets plain pointers; entries keeps the ownership, so the controller must outlive the
    // pool's use of them.
    localDataPoolMap.emplace(id, entries[id].get());
  }
  for (const Sid& sid : {sensorTemperatures.getSetSid(), susTemperatures.getSetSid(),
                         deviceTemperatures.getSetSid()}) {
    ReturnCode result = manager.subscribePeriodic(sid, false, HK_INTERVAL_S, false);
    if (result != RESULT_OK) {
      return result;
    }
  }
  return RESULT_OK;
}

// Lends out a set that the controller owns; an id outside the three gives nullptr, which the
// caller has to expect.
LocalPoolDataSetBase* ThermalController::getDataSetHandle(Sid sid) {
  switch (sid.ownerSetId) {
    case SENSOR_TEMPERATURES:
      return &sensorTemperatures;
    case DEVICE_TEMPERATURES:
      return &deviceTemperatures;
    case SUS_TEMPERATURES:
      return &susTemperatures;
    default:
      return nullptr;
  }
}

// The delay counts from the first control cycle, not from construction. The cycle that sees it
// expired still returns, so copying starts one cycle later; step 2 is final.
void ThermalController::runControlCycle() {
  switch (startUpStep) {
    case 0:
      startUpDelay.restartWithTimeout(START_UP_DELAY_MS);
      startUpStep = 1;
      return;
    case 1:
      if (startUpDelay.isExpired()) {
        startUpStep = 2;
      }
      return;
    default:
      break;
  }
  passOwnSet(sensorTemperatures, [this] { copySensors(); });
  passOwnSet(susTemperatures, [this] { copySus(); });
  passOwnSet(deviceTemperatures, [this] { copyDevices(); });
}

// A sensor that is not READY or fails its read is passed over silently: its target keeps the value
// and validity it had and is committed with them.
void ThermalController::copySensors() {
  for (size_t k = 0; k < MAX31865::NUM_RTDS; k++) {
    if (rtdOwners[k].poolState() == Pool::READY && readSensorSet(*rtdSets[k])) {
      copySensor(sensorTemperatures.rtd[k], rtdSets[k]->temperatureCelcius);
    }
  }
  if (tmp1075Owners[0].poolState() == Pool::READY && readSensorSet(tmp1075Set1)) {
    copySensor(sensorTemperatures.tmp1075Temperature1, tmp1075Set1.temperatureCelcius);
  }
  if (tmp1075Owners[1].poolState() == Pool::READY && readSensorSet(tmp1075Set2)) {
    copySensor(sensorTemperatures.tmp1075Temperature2, tmp1075Set2.temperatureCelcius);
  }
}

// A sun sensor's temperature entry is read on its own, under the same lock as its set: a
// failing other entry of the set does not hold the temperature back.
void ThermalController::copySus() {
  for (size_t k = 0; k < NUM_SUS; k++) {
    if (susOwners[k].poolState() != Pool::READY) {
      continue;
    }
    // Built when the owner's pool is first found READY and kept for the later cycles.
    if (!susViews[k].has_value()) {
      susViews[k].emplace(SUN_SENSORS[k], SUS_TEMPERATURE, nullptr, AccessMode::READ_ONLY);
    }
    if (readEntry(*susViews[k])) {
      copySensor(susTemperatures.sus[k], *susViews[k]);
    }
  }
}

void ThermalController::copyDevices() {
  for (size_t index = 0; index < NUM_DEVICE_TEMPERATURES; index++) {
    copyDevice(index);
  }
}

// An index has one target type, so it asks for the same View in each cycle: the first call builds
// it in the variant, later calls find it with get_if. The reference points into the slot, so it
// holds as long as nothing else is emplaced there.
template <typename View>
View& ThermalController::deviceView(size_t index) {
  auto& slot = deviceViews[index];
  if (auto* kept = std::get_if<View>(&slot)) {
    return *kept;
  }
  const DeviceSource& source = DEVICE_SOURCES[index];
  return slot.template emplace<View>(source.owner, source.poolId, nullptr, AccessMode::READ_ONLY);
}

// std::visit turns the stored target into its concrete pointer type, from which the type of the
// view follows. A failure marks this entry alone, and copyDevices goes on with the next.
void ThermalController::copyDevice(size_t index) {
  const DeviceSource& source = DEVICE_SOURCES[index];
  auto printFailure = [&source](uint32_t more) {
    warningStream << "ThermalController: Failed to read " << source.name
                  << RepeatedLine::countSuffix(more) << std::endl;
  };
  std::visit(
      [&](auto* target) {
        using View = std::remove_pointer_t<decltype(target)>;
        // A handler not found, or one whose pool lock timed out, is reported and leaves 999 and
        // invalid; one found but not started leaves the same values without a report; one that is
        // READY but fails its read falls through to the failure part as well.
        const Pool pool = deviceOwners[index].poolState();
        if (pool == Pool::READY) {
          View& view = deviceView<View>(index);
          if (readEntry(view)) {
            // An invalid source value is copied unchanged.
            assignValue(*target, view);
            target->setDataValid(view.isDataValid());
            // Settled on success too, so that a count of earlier failures can still be printed
            // once they have stopped.
            failureLines[index].settle(printFailure);
            return;
          }
        }
        // An owner whose task has not filled its pool yet has failed nothing.
        if (pool != Pool::NOT_STARTED) {
          failureLines[index].occurred(printFailure);
        }
        assignFailed(*target);
        target->setDataValid(false);
      },
      deviceTargets[index]);
}
