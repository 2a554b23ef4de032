#pragma once

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"

// The ACS controller's own dataset and the read-only views it copies from: the four ACS board
// magnetometers and the magnetorquer's raw measurement.
namespace acsctrl {

static constexpr SetId MGM_SENSOR_DATA = 0;

enum PoolIds : LocalPoolId {
  MGM_0_LIS3_UT = 0,
  MGM_1_RM3100_UT = 1,
  MGM_2_LIS3_UT = 2,
  MGM_3_RM3100_UT = 3,
  MGM_IMTQ_CAL_NT = 4,
  MGM_IMTQ_CAL_ACT_STATUS = 5,
};

class MgmData : public StaticLocalDataSet<10> {
 public:
  explicit MgmData(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, MGM_SENSOR_DATA) {}
  explicit MgmData(ObjectId owner) : StaticLocalDataSet(Sid(owner, MGM_SENSOR_DATA)) {}

  LocalPoolVector<float, 3> mgm0Lis3{getSetSid().objectId, MGM_0_LIS3_UT, this};
  LocalPoolVector<float, 3> mgm1Rm3100{getSetSid().objectId, MGM_1_RM3100_UT, this};
  LocalPoolVector<float, 3> mgm2Lis3{getSetSid().objectId, MGM_2_LIS3_UT, this};
  LocalPoolVector<float, 3> mgm3Rm3100{getSetSid().objectId, MGM_3_RM3100_UT, this};
  LocalPoolVector<float, 3> imtqRaw{getSetSid().objectId, MGM_IMTQ_CAL_NT, this};
  LocalPoolVariable<uint8_t> actuationCalStatus{getSetSid().objectId, MGM_IMTQ_CAL_ACT_STATUS,
                                                this};
};

// Views of another owner's set: read-only variables, so their commit never writes the copy back
// over the owner's newer values. The generic sensors' own ObjectId forms build read-write ones.
class Lis3PrimaryView : public StaticLocalDataSet<4> {
 public:
  explicit Lis3PrimaryView(ObjectId owner) : StaticLocalDataSet(Sid(owner, 0)) {}

  LocalPoolVector<float, 3> fieldStrengths{getSetSid().objectId, 0, this, AccessMode::READ_ONLY};
  LocalPoolVariable<float> temperature{getSetSid().objectId, 1, this, AccessMode::READ_ONLY};
};

class Rm3100PrimaryView : public StaticLocalDataSet<3> {
 public:
  explicit Rm3100PrimaryView(ObjectId owner) : StaticLocalDataSet(Sid(owner, 0)) {}

  LocalPoolVector<float, 3> fieldStrengths{getSetSid().objectId, 0, this, AccessMode::READ_ONLY};
};

}  // namespace acsctrl
