#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/serialize/SerialLinkedListAdapter.h"
#include "framework/core/serialize/SerializeElement.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"
#include "hal/devices/max31865.h"

// What the RTD reader and its sixteen handlers exchange: the one-byte requests, the exchange
// record the reader fills per RTD, and the handler's dataset.
namespace MAX31865 {

constexpr size_t NUM_RTDS = 16;

// Requests to the reader; their code is the first byte, and the handler's command id.
constexpr DeviceCommandId RTD_CMD_ON = 0;
constexpr DeviceCommandId RTD_EXCHANGE_REPLY = 1;
constexpr DeviceCommandId RTD_CMD_ACTIVE = 2;
constexpr DeviceCommandId RTD_CMD_LOW_THRESHOLD = 3;
constexpr DeviceCommandId RTD_CMD_HIGH_THRESHOLD = 4;
constexpr DeviceCommandId RTD_CMD_OFF = 5;
// Codes from here on are refused.
constexpr uint8_t FIRST_INVALID_REQUEST = 8;
// The request lengths that carry data: thresholds alone, or with ON and ACTIVE.
constexpr size_t THRESHOLD_REQUEST_LEN = 3;
constexpr size_t REQUEST_WITH_THRESHOLDS_LEN = 5;

enum RtdHandlerState : uint8_t { STATE_NONE = 0, STATE_ON = 1, STATE_ACTIVE = 2, STATE_OFF = 3 };

constexpr uint16_t EXCHANGE_REPLY_MAX_CYCLES = 200;
constexpr uint32_t TRANSITION_TIMEOUT_MS = 2000;
constexpr uint32_t WARM_UP_MS = 100;
constexpr uint32_t COMMAND_QUEUE_DEPTH = 20;

enum PoolIds : LocalPoolId {
  RTD_VALUE = 0,
  TEMPERATURE_C = 1,
  LAST_FAULT_BYTE = 2,
  FAULT_BYTE = 3,
};
constexpr SetId MAX31865_SET_ID = 1;
constexpr float HK_INTERVAL_S = 30.0f;

// The handler's set; the view constructor gives a read-only view of another handler's set.
class Max31865Set : public StaticLocalDataSet<4> {
 public:
  explicit Max31865Set(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, MAX31865_SET_ID), access(AccessMode::READ_WRITE) {}
  explicit Max31865Set(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, MAX31865_SET_ID)), access(AccessMode::READ_ONLY) {}

 private:
  // Declared before the variables, which take it.
  AccessMode access;

 public:
  LocalPoolVariable<float> rtdValue{getSetSid().objectId, RTD_VALUE, this, access};
  LocalPoolVariable<float> temperatureCelcius{getSetSid().objectId, TEMPERATURE_C, this, access};
  LocalPoolVariable<uint8_t> lastErrorByte{getSetSid().objectId, LAST_FAULT_BYTE, this, access};
  LocalPoolVariable<uint8_t> errorByte{getSetSid().objectId, FAULT_BYTE, this, access};
};

}  // namespace MAX31865

namespace KeluMax31855 {

// The exchange record of one RTD, serialised field after field in host order (no count byte).
class ReadOutStruct : public SerialLinkedListAdapter<SerializeIF> {
 public:
  static constexpr size_t SERIALIZED_SIZE = 10;

  ReadOutStruct() {
    setStart(&isConfigured);
    isConfigured.linkNext(&isActive);
    isActive.linkNext(&rtdCode);
    rtdCode.linkNext(&faultFlag);
    faultFlag.linkNext(&faultStatus);
    faultStatus.linkNext(&spiErrors);
    spiErrors.markLast();
  }
  // The links point into the object itself.
  ReadOutStruct(const ReadOutStruct&) = delete;
  ReadOutStruct& operator=(const ReadOutStruct&) = delete;

  SerializeElement<bool> isConfigured{false};
  SerializeElement<bool> isActive{false};
  SerializeElement<uint16_t> rtdCode{uint16_t{0}};
  SerializeElement<bool> faultFlag{false};
  SerializeElement<uint8_t> faultStatus{uint8_t{0}};
  SerializeElement<uint32_t> spiErrors{uint32_t{0}};
};

}  // namespace KeluMax31855
