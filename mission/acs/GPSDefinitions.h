#pragma once

#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/action/HasActionsIF.h"

// The GPS controller's pool, set, action and event.
namespace GpsHyperion {

constexpr uint8_t EVENT_SUBSYSTEM_ID = 131;
// P1 the stored fix mode, P2 the new one, as gpsd reports it.
constexpr Event GPS_FIX_CHANGE = event::makeEvent(EVENT_SUBSYSTEM_ID, 0, SEVERITY_INFO);

// Pulses the reset line of the receiver the first data byte names.
constexpr ActionId GNSS_RESET_PULSE = 5;

constexpr SetId DATASET_ID = 0;
constexpr uint8_t DATASET_ROOM = 18;

enum PoolIds : LocalPoolId {
  LATITUDE = 0,
  LONGITUDE = 1,
  ALTITUDE = 2,
  SPEED = 3,
  FIX_MODE = 4,
  SATS_IN_USE = 5,
  SATS_IN_VIEW = 6,
  UNIX_SECONDS = 7,
  YEAR = 8,
  MONTH = 9,
  DAY = 10,
  HOURS = 11,
  MINUTES = 12,
  SECONDS = 13,
};
constexpr uint8_t POOL_ENTRIES = 14;

// Fix modes as gpsd numbers them.
constexpr uint8_t FIX_NOT_SEEN = 0;
constexpr uint8_t FIX_NONE = 1;
constexpr uint8_t FIX_2D = 2;
constexpr uint8_t FIX_3D = 3;

class GpsPrimaryDataset : public StaticLocalDataSet<DATASET_ROOM> {
 public:
  explicit GpsPrimaryDataset(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, DATASET_ID) {}
  // A reader's view of the controller's set.
  explicit GpsPrimaryDataset(ObjectId ownerId) : StaticLocalDataSet(Sid(ownerId, DATASET_ID)) {}

  template <typename T>
  using Var = LocalPoolVariable<T>;
  Var<double> latitude{getSetSid().objectId, LATITUDE, this};    // degrees
  Var<double> longitude{getSetSid().objectId, LONGITUDE, this};  // degrees
  Var<double> altitude{getSetSid().objectId, ALTITUDE, this};    // m above mean sea level
  Var<double> speed{getSetSid().objectId, SPEED, this};          // m/s over ground
  Var<uint8_t> fixMode{getSetSid().objectId, FIX_MODE, this};
  Var<uint8_t> satInUse{getSetSid().objectId, SATS_IN_USE, this};
  Var<uint8_t> satInView{getSetSid().objectId, SATS_IN_VIEW, this};
  Var<uint32_t> unixSeconds{getSetSid().objectId, UNIX_SECONDS, this};
  Var<uint16_t> year{getSetSid().objectId, YEAR, this};
  Var<uint8_t> month{getSetSid().objectId, MONTH, this};
  Var<uint8_t> day{getSetSid().objectId, DAY, this};
  Var<uint8_t> hours{getSetSid().objectId, HOURS, this};
  Var<uint8_t> minutes{getSetSid().objectId, MINUTES, this};
  Var<uint8_t> seconds{getSetSid().objectId, SECONDS, this};
};

}  // namespace GpsHyperion
