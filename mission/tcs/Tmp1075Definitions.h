#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "hal/devices/tmp1075.h"

// The TMP1075 handler's commands and its dataset.
namespace TMP1075 {

constexpr DeviceCommandId READ_TEMPERATURE = 1;
constexpr DeviceCommandId START_ONE_SHOT = 2;

constexpr size_t READ_REPLY_LEN = 2;
constexpr size_t COMMAND_BUFFER_LEN = 3;
constexpr uint16_t READ_REPLY_MAX_CYCLES = 1;
constexpr uint32_t TRANSITION_TIMEOUT_MS = 500;
constexpr uint32_t COMMAND_QUEUE_DEPTH = 20;

enum PoolIds : LocalPoolId { TEMPERATURE_C_TMP1075 = 0 };
constexpr SetId TMP1075_DATA_SET_ID = 1;
constexpr float HK_INTERVAL_S = 30.0f;

// The handler's set; the view constructor gives a read-only view of another handler's set.
class Tmp1075Dataset : public StaticLocalDataSet<4> {
 public:
  explicit Tmp1075Dataset(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, TMP1075_DATA_SET_ID), access(AccessMode::READ_WRITE) {}
  explicit Tmp1075Dataset(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, TMP1075_DATA_SET_ID)), access(AccessMode::READ_ONLY) {}

 private:
  // Declared before the variable, which takes it.
  AccessMode access;

 public:
  LocalPoolVariable<float> temperatureCelcius{getSetSid().objectId, TEMPERATURE_C_TMP1075, this,
                                              access};
};

}  // namespace TMP1075
