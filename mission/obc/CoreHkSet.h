#pragma once

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"

// The core controller's housekeeping: on-chip temperature and the two internal supplies.
namespace core {

constexpr SetId HK_SET_ID = 5;

enum PoolIds : LocalPoolId { TEMPERATURE = 0, PS_VOLTAGE = 1, PL_VOLTAGE = 2 };

class HkSet : public StaticLocalDataSet<3> {
 public:
  explicit HkSet(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, HK_SET_ID) {}
  explicit HkSet(ObjectId ownerId) : StaticLocalDataSet(Sid(ownerId, HK_SET_ID)) {}

  // On the info stream, one line per value.
  void printSet();

  LocalPoolVariable<float> temperature{getSetSid().objectId, TEMPERATURE, this};  // degrees C
  LocalPoolVariable<float> psVoltage{getSetSid().objectId, PS_VOLTAGE, this};     // mV, VCCPINT
  LocalPoolVariable<float> plVoltage{getSetSid().objectId, PL_VOLTAGE, this};     // mV, VCCINT
};

}  // namespace core
