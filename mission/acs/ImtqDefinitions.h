#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/core/events/Event.h"
#include "framework/core/returnvalues/ReturnCode.h"
#include "framework/datapool/LocalPoolVariable.h"
#include "framework/datapool/LocalPoolVector.h"
#include "framework/datapool/StaticLocalDataSet.h"
#include "framework/fdir/devicehandlers/DeviceHandlerIF.h"

// The magnetorquer board over I2C: commands, codes, events, pool ids, datasets and the
// conversions that the handler, its tests and its model share. Every multi-byte field on the
// link is little-endian; a reply starts with the echo of the command code and a status byte.
namespace IMTQ {

static constexpr uint8_t INTERFACE_ID = ifid::IMTQ_HANDLER;
static constexpr ReturnCode INVALID_COMMAND_CODE = makeReturnCode(INTERFACE_ID, 0xA0);
static constexpr ReturnCode PARAMETER_MISSING = makeReturnCode(INTERFACE_ID, 0xA1);
static constexpr ReturnCode PARAMETER_INVALID = makeReturnCode(INTERFACE_ID, 0xA2);
static constexpr ReturnCode CC_UNAVAILABLE = makeReturnCode(INTERFACE_ID, 0xA3);
static constexpr ReturnCode INTERNAL_PROCESSING_ERROR = makeReturnCode(INTERFACE_ID, 0xA4);
static constexpr ReturnCode REJECTED_WITHOUT_REASON = makeReturnCode(INTERFACE_ID, 0xA5);
static constexpr ReturnCode CMD_ERR_UNKNOWN = makeReturnCode(INTERFACE_ID, 0xA6);
// A self-test acknowledgement while no self-test command is pending.
static constexpr ReturnCode UNEXPECTED_SELF_TEST_REPLY = makeReturnCode(INTERFACE_ID, 0xA7);

static constexpr uint8_t EVENT_SUBSYSTEM_ID = 117;
static constexpr Event SELF_TEST_I2C_FAILURE = event::makeEvent(EVENT_SUBSYSTEM_ID, 1, SEVERITY_LOW);
static constexpr Event SELF_TEST_SPI_FAILURE = event::makeEvent(EVENT_SUBSYSTEM_ID, 2, SEVERITY_LOW);
static constexpr Event SELF_TEST_ADC_FAILURE = event::makeEvent(EVENT_SUBSYSTEM_ID, 3, SEVERITY_LOW);
static constexpr Event SELF_TEST_PWM_FAILURE = event::makeEvent(EVENT_SUBSYSTEM_ID, 4, SEVERITY_LOW);
static constexpr Event SELF_TEST_TC_FAILURE = event::makeEvent(EVENT_SUBSYSTEM_ID, 5, SEVERITY_LOW);
static constexpr Event SELF_TEST_MTM_RANGE_FAILURE =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 6, SEVERITY_LOW);
static constexpr Event SELF_TEST_COIL_CURRENT_FAILURE =
    event::makeEvent(EVENT_SUBSYSTEM_ID, 7, SEVERITY_LOW);
static constexpr Event INVALID_ERROR_BYTE = event::makeEvent(EVENT_SUBSYSTEM_ID, 8, SEVERITY_LOW);

// Device commands.
static constexpr DeviceCommandId GET_ENG_HK_DATA = 1;
static constexpr DeviceCommandId START_ACTUATION_DIPOLE = 2;
static constexpr DeviceCommandId GET_COMMANDED_DIPOLE = 3;
static constexpr DeviceCommandId START_MTM_MEASUREMENT = 4;
static constexpr DeviceCommandId GET_CAL_MTM_MEASUREMENT = 5;
static constexpr DeviceCommandId GET_RAW_MTM_MEASUREMENT = 6;
static constexpr DeviceCommandId POS_X_SELF_TEST = 7;
static constexpr DeviceCommandId NEG_Z_SELF_TEST = 12;
static constexpr DeviceCommandId GET_SELF_TEST_RESULT = 13;

// Command codes, echoed as the first reply byte.
namespace cc {
static constexpr uint8_t GET_ENG_HK_DATA = 0x4A;
static constexpr uint8_t START_ACTUATION_DIPOLE = 0x06;
static constexpr uint8_t GET_COMMANDED_DIPOLE = 0x46;
static constexpr uint8_t START_MTM_MEASUREMENT = 0x04;
static constexpr uint8_t GET_CAL_MTM_MEASUREMENT = 0x43;
static constexpr uint8_t GET_RAW_MTM_MEASUREMENT = 0x42;
static constexpr uint8_t SELF_TEST_CMD = 0x08;
static constexpr uint8_t GET_SELF_TEST_RESULT = 0x47;
}  // namespace cc

static constexpr size_t MAX_COMMAND_SIZE = 9;
static constexpr size_t DIPOLE_DATA_SIZE = 8;
static constexpr size_t SIZE_ENG_HK_DATA_REPLY = 24;
static constexpr size_t SIZE_STATUS_REPLY = 2;
static constexpr size_t SIZE_GET_COMMANDED_DIPOLE_REPLY = 8;
static constexpr size_t SIZE_MTM_REPLY = 15;
static constexpr size_t SIZE_SELF_TEST_RESULTS = 120;
static constexpr size_t MAX_REPLY_SIZE = SIZE_SELF_TEST_RESULTS;
static constexpr size_t SELF_TEST_BLOCK_SIZE = 40;
// Reply byte 43: the step of the second (axis) block of a self-test result.
static constexpr size_t AXIS_BLOCK_STEP_BYTE = SELF_TEST_BLOCK_SIZE + 3;

static constexpr uint32_t TRANSITION_TIMEOUT_MS = 5000;
static constexpr float HK_COLLECTION_INTERVAL_S = 10.0f;

// Steps of a self-test block: 0 INIT, 1 to 6 the axes +X, -X, +Y, -Y, +Z, -Z, 7 FINA.
static constexpr uint8_t STEP_INIT = 0;
static constexpr uint8_t STEP_FINA = 7;
// "INIT", "+X" ... "FINA"; nullptr above 7.
const char* stepName(uint8_t step);

// Set ids.
static constexpr SetId ENG_HK_SET_ID = 1;
static constexpr SetId CAL_MTM_SET_ID = 2;
static constexpr SetId RAW_MTM_SET_ID = 3;
static constexpr SetId POS_X_TEST_SET_ID = 4;
static constexpr SetId NEG_Z_TEST_SET_ID = 9;

enum PoolIds : LocalPoolId {
  DIGITAL_VOLTAGE_MV = 0,
  ANALOG_VOLTAGE_MV = 1,
  DIGITAL_CURRENT = 2,
  ANALOG_CURRENT = 3,
  COIL_X_CURRENT = 4,
  COIL_Y_CURRENT = 5,
  COIL_Z_CURRENT = 6,
  COIL_X_TEMPERATURE = 7,
  COIL_Y_TEMPERATURE = 8,
  COIL_Z_TEMPERATURE = 9,
  MCU_TEMPERATURE = 10,
  MTM_CAL = 11,
  ACTUATION_CAL_STATUS = 12,
  MTM_RAW = 13,
  ACTUATION_RAW_STATUS = 14,
  FIRST_SELF_TEST_ID = 15,
};
static constexpr LocalPoolId POOL_ENTRIES = 249;

// A self-test block's 13 pool entries, in order.
enum BlockOffset : uint8_t {
  ERROR_BYTE = 0,
  RAW_FIELD = 1,   // X, Y, Z
  CAL_FIELD = 4,   // X, Y, Z
  COIL_CURRENT = 7,   // X, Y, Z
  COIL_TEMPERATURE = 10,  // X, Y, Z
  BLOCK_ENTRIES = 13,
};
static constexpr LocalPoolId INIT_BLOCKS_START = FIRST_SELF_TEST_ID;
static constexpr LocalPoolId AXIS_BLOCKS_START = 93;
static constexpr LocalPoolId FINA_BLOCKS_START = 171;
// The first pool id of each block of the result set `setId` (4 to 9).
constexpr LocalPoolId initBlockStart(SetId setId) {
  return INIT_BLOCKS_START + BLOCK_ENTRIES * (setId - POS_X_TEST_SET_ID);
}
constexpr LocalPoolId axisBlockStart(SetId setId) {
  return AXIS_BLOCKS_START + BLOCK_ENTRIES * (setId - POS_X_TEST_SET_ID);
}
constexpr LocalPoolId finaBlockStart(SetId setId) {
  return FINA_BLOCKS_START + BLOCK_ENTRIES * (setId - POS_X_TEST_SET_ID);
}
static_assert(finaBlockStart(NEG_Z_TEST_SET_ID) + BLOCK_ENTRIES == POOL_ENTRIES);

// The element type of a pool entry.
enum class EntryType : uint8_t { UINT8, UINT16, INT16, INT32_VECTOR, FLOAT, FLOAT_VECTOR };
EntryType entryType(LocalPoolId id);

// Conversions, in double precision, stored as float.
inline float currentMilliamps(uint16_t raw) { return static_cast<float>(raw * 0.1); }
inline float currentMilliamps(int16_t raw) { return static_cast<float>(raw * 0.1); }
inline float rawFieldNanotesla(int32_t raw) { return static_cast<float>(raw * 7.5); }

// What a view of another owner's set uses: read only, so a reader never writes into that pool.
constexpr AccessMode accessFor(bool owner) {
  return owner ? AccessMode::READ_WRITE : AccessMode::READ_ONLY;
}

// Owner form (the handler) and view form (read-only variables of the handler's pool).
class EngHkDataset : public StaticLocalDataSet<11> {
 public:
  explicit EngHkDataset(HasLocalDataPoolIF* owner) : StaticLocalDataSet(owner, ENG_HK_SET_ID) {}
  explicit EngHkDataset(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, ENG_HK_SET_ID)), access(AccessMode::READ_ONLY) {}

 private:
  AccessMode access = AccessMode::READ_WRITE;
  ObjectId id() const { return getSetSid().objectId; }

 public:
  LocalPoolVariable<uint16_t> digitalVoltageMv{id(), DIGITAL_VOLTAGE_MV, this, access};
  LocalPoolVariable<uint16_t> analogVoltageMv{id(), ANALOG_VOLTAGE_MV, this, access};
  LocalPoolVariable<float> digitalCurrentmA{id(), DIGITAL_CURRENT, this, access};
  LocalPoolVariable<float> analogCurrentmA{id(), ANALOG_CURRENT, this, access};
  LocalPoolVariable<float> coilXCurrentmA{id(), COIL_X_CURRENT, this, access};
  LocalPoolVariable<float> coilYCurrentmA{id(), COIL_Y_CURRENT, this, access};
  LocalPoolVariable<float> coilZCurrentmA{id(), COIL_Z_CURRENT, this, access};
  LocalPoolVariable<int16_t> coilXTemperature{id(), COIL_X_TEMPERATURE, this, access};
  LocalPoolVariable<int16_t> coilYTemperature{id(), COIL_Y_TEMPERATURE, this, access};
  LocalPoolVariable<int16_t> coilZTemperature{id(), COIL_Z_TEMPERATURE, this, access};
  LocalPoolVariable<int16_t> mcuTemperature{id(), MCU_TEMPERATURE, this, access};
};

class CalibratedMtmMeasurementSet : public StaticLocalDataSet<4> {
 public:
  explicit CalibratedMtmMeasurementSet(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, CAL_MTM_SET_ID) {}
  explicit CalibratedMtmMeasurementSet(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, CAL_MTM_SET_ID)), access(AccessMode::READ_ONLY) {}

 private:
  AccessMode access = AccessMode::READ_WRITE;

 public:
  LocalPoolVector<int32_t, 3> mtmNanotesla{getSetSid().objectId, MTM_CAL, this, access};
  LocalPoolVariable<uint8_t> coilActuationStatus{getSetSid().objectId, ACTUATION_CAL_STATUS,
                                                 this, access};
};

class RawMtmMeasurementSet : public StaticLocalDataSet<4> {
 public:
  explicit RawMtmMeasurementSet(HasLocalDataPoolIF* owner)
      : StaticLocalDataSet(owner, RAW_MTM_SET_ID) {}
  explicit RawMtmMeasurementSet(ObjectId owner)
      : StaticLocalDataSet(Sid(owner, RAW_MTM_SET_ID)), access(AccessMode::READ_ONLY) {}

 private:
  AccessMode access = AccessMode::READ_WRITE;

 public:
  LocalPoolVector<float, 3> mtmNanotesla{getSetSid().objectId, MTM_RAW, this, access};
  LocalPoolVariable<uint8_t> coilActuationStatus{getSetSid().objectId, ACTUATION_RAW_STATUS,
                                                 this, access};
};

// One block of a self-test result: 13 variables on consecutive pool ids from `first`.
struct SelfTestBlock {
  SelfTestBlock(ObjectId owner, LocalPoolId first, DataSetIF* set, AccessMode access);

  LocalPoolVariable<uint8_t> errorByte;
  LocalPoolVariable<float> rawField[3];
  LocalPoolVariable<float> calibratedField[3];
  LocalPoolVariable<float> coilCurrent[3];
  LocalPoolVariable<int16_t> coilTemperature[3];
};

// The result of one axis's self-test: the INIT, axis and FINA blocks.
class SelfTestSet : public StaticLocalDataSet<104> {
 public:
  SelfTestSet(HasLocalDataPoolIF* owner, SetId setId) : StaticLocalDataSet(owner, setId) {}
  SelfTestSet(ObjectId owner, SetId setId)
      : StaticLocalDataSet(Sid(owner, setId)), access(AccessMode::READ_ONLY) {}

 private:
  AccessMode access = AccessMode::READ_WRITE;
  SetId setId() const { return getSetSid().ownerSetId; }

 public:
  SelfTestBlock init{getSetSid().objectId, initBlockStart(setId()), this, access};
  SelfTestBlock axis{getSetSid().objectId, axisBlockStart(setId()), this, access};
  SelfTestBlock fina{getSetSid().objectId, finaBlockStart(setId()), this, access};
};

template <SetId ID>
class AxisSelfTestSet : public SelfTestSet {
 public:
  explicit AxisSelfTestSet(HasLocalDataPoolIF* owner) : SelfTestSet(owner, ID) {}
  explicit AxisSelfTestSet(ObjectId owner) : SelfTestSet(owner, ID) {}
};
using PosXSelfTestSet = AxisSelfTestSet<4>;
using NegXSelfTestSet = AxisSelfTestSet<5>;
using PosYSelfTestSet = AxisSelfTestSet<6>;
using NegYSelfTestSet = AxisSelfTestSet<7>;
using PosZSelfTestSet = AxisSelfTestSet<8>;
using NegZSelfTestSet = AxisSelfTestSet<9>;

}  // namespace IMTQ
